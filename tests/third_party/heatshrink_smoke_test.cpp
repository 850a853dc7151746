// The image's heatshrink decoder restores what the heatshrink tool compressed.
#include <gtest/gtest.h>

#include <string>

#include "tests/third_party/tool_runner.h"

extern "C" {
#include "heatshrink_decoder.h"
}

namespace {

// Feeds the packed bytes in as far as the decoder's 256-byte input buffer takes them, draining
// output after each sink so the buffer frees room. Then it calls finish until no output is left.
// The window and lookahead must match the ones the tool encoded with.
std::string decode(const std::string& packed, uint8_t window, uint8_t lookahead) {
  heatshrink_decoder* decoder = heatshrink_decoder_alloc(256, window, lookahead);
  std::string out;
  uint8_t chunk[128];
  size_t done = 0;
  // Polls until the decoder stops saying more is pending, appending up to 128 bytes each time.
  auto drain = [&] {
    HSD_poll_res res;
    do {
      size_t n = 0;
      res = heatshrink_decoder_poll(decoder, chunk, sizeof chunk, &n);
      out.append(reinterpret_cast<char*>(chunk), n);
    } while (res == HSDR_POLL_MORE);
  };
  while (done < packed.size()) {
    size_t sunk = 0;
    // The sink may take fewer bytes than offered, so `done` advances by `sunk` and the loop offers
    // the rest again.
    heatshrink_decoder_sink(decoder, reinterpret_cast<uint8_t*>(const_cast<char*>(packed.data())) + done,
                            packed.size() - done, &sunk);
    done += sunk;
    drain();
  }
  while (heatshrink_decoder_finish(decoder) == HSDR_FINISH_MORE) drain();
  heatshrink_decoder_free(decoder);
  return out;
}

TEST(HeatshrinkSmoke, DecodesWhatTheToolEncoded) {
  kestrum::test::ScratchDir dir("heatshrink");
  std::string original;
  // Only 37 distinct lines repeat across 400 lines, which gives the encoder enough repeats to get
  // under half the size.
  for (int i = 0; i < 400; ++i) original += "line " + std::to_string(i % 37) + " of the resources\n";
  kestrum::test::write_file(dir / "plain", original);
  // Two window sizes, both with lookahead 4. Each pass packs with its own settings and decodes
  // with the same ones.
  for (auto [window, lookahead] : {std::pair{8, 4}, std::pair{11, 4}}) {
    const auto packed = dir / ("packed" + std::to_string(window));
    const auto tool = kestrum::test::run_tool({HEATSHRINK_TOOL, "-e", "-w", std::to_string(window), "-l",
                                               std::to_string(lookahead), (dir / "plain").string(),
                                               packed.string()});
    ASSERT_EQ(tool.exit_code, 0) << tool.output;
    const std::string compressed = kestrum::test::read_file(packed);
    EXPECT_LT(compressed.size(), original.size() / 2);
    EXPECT_EQ(decode(compressed, window, lookahead), original) << "window " << window;
  }
}

}  // namespace
