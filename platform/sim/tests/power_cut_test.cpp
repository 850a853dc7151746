// What a power cut leaves in the card model and the 917's retained images, and the
// board's saved state that carries them to the next power-on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/sim/board/sd_card_model.h"
#include "platform/sim/board/sim_board.h"
#include "platform/sim/board/sim_si917.h"

namespace {

std::string make_image(const std::string& name, size_t blocks) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << std::string(blocks * 512, 'o');
  return path;
}

std::string block_of(SimSdCard& card, uint32_t block) {
  std::array<uint8_t, 512> data{};
  card.read_block(block, data.data());
  return std::string(data.begin(), data.end());
}

TEST(SimPowerCut, TheCardTearsTheBlockBeingProgrammedAndKeepsTheRest) {
  const std::string path = make_image("power_cut_card.img", 2048);
  SimSdCardConfig config;
  config.image = path;
  {
    SimSdCard card(config);
    const std::string n(512, 'n');
    const auto* bytes = reinterpret_cast<const uint8_t*>(n.data());
    // A multiple-block write: the first block is programmed once the second comes in.
    card.write_block(5, bytes);
    card.write_block(6, bytes);
    EXPECT_TRUE(card.block_in_programming());
    card.power_cut(0.25);
    EXPECT_EQ(block_of(card, 5), n);
    EXPECT_EQ(block_of(card, 6), std::string(128, 'n') + std::string(384, 'o'));
    // A block whose programming ended stays; one cut at the start of its programming is lost.
    card.write_block(7, bytes);
    card.programming_done();
    card.power_cut(0.5);
    EXPECT_EQ(block_of(card, 7), n);
    card.write_block(8, bytes);
    card.power_cut(0.0);
    EXPECT_EQ(block_of(card, 8), std::string(512, 'o'));
    // Never silently complete: even at the end of its time the last byte is the old one.
    card.write_block(9, bytes);
    card.power_cut(1.0);
    EXPECT_EQ(block_of(card, 9), std::string(511, 'n') + "o");
  }
  // The image file holds the same.
  std::ifstream in(path, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(image.substr(6 * 512, 512), std::string(128, 'n') + std::string(384, 'o'));
  std::remove(path.c_str());
}

TEST(SimPowerCut, The917sInstalledImagesTravelInTheBoardState) {
  const std::string path = testing::TempDir() + "power_cut_state.bin";
  EXPECT_FALSE(sim_si917_installed(SimSi917Slot::Radio));
  ASSERT_TRUE(sim_board_state_save(path));
  ASSERT_TRUE(sim_board_state_load(path));
  EXPECT_EQ(sim_si917_installed_image(SimSi917Slot::M4), "");
  // A state file from before the 917's part loads with nothing installed.
  std::ifstream in(path, std::ios::binary);
  std::string state((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  state[7] = '1';
  state.resize(state.size() - 16);  // without the two empty slots
  std::ofstream(path, std::ios::binary) << state;
  EXPECT_TRUE(sim_board_state_load(path));
  EXPECT_FALSE(sim_si917_installed(SimSi917Slot::M4));
  std::remove(path.c_str());
}

}  // namespace
