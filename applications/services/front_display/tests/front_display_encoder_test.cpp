// The LED driver chain's bitstream: lookup tables, frame and register encoding,
// brightness rules.
#include "applications/services/front_display/front_display_encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

struct Tables {
  std::array<uint16_t, FRONT_DISPLAY_INDEX_LUT_SIZE> index{};
  std::array<uint16_t, FRONT_DISPLAY_GAMMA_LUT_SIZE> gamma{};
  explicit Tables(uint8_t brightness) {
    front_display_index_lut_build(index.data());
    front_display_gamma_lut_generate(gamma.data(), FRONT_DISPLAY_GAMMA, brightness);
  }
};

// The 16-bit data value and the latch clocks of one encoded word.
struct Word {
  uint16_t value = 0;
  uint32_t latch_clocks = 0;  // LE high at the end of the word
  bool latch_only_at_end = true;
};

Word decode_word(const uint8_t* bytes) {
  Word word;
  bool seen_high = false;
  for (int clock = 0; clock < 16; ++clock) {
    const uint8_t pair = (bytes[clock / 4] >> (6 - 2 * (clock % 4))) & 3U;
    word.value = static_cast<uint16_t>((word.value << 1) | (pair & 1U));
    if (pair & 2U) {
      seen_high = true;
      ++word.latch_clocks;
    } else if (seen_high) {
      word.latch_only_at_end = false;
    }
  }
  return word;
}

TEST(FrontDisplayEncoder, IndexLutMapsSlotsToPanelPixels) {
  const Tables tables(100);
  struct Case {
    size_t slot;
    uint16_t pixel;
  };
  // Bottom row column 48 first; the third slot is segment 0; the ninth transfer of a
  // column position is row 0; the last slot is row 7 of column 23.
  for (const Case c : {Case{0, 1128}, Case{1, 1104}, Case{2, 1080}, Case{24, 48}, Case{1151, 527}}) {
    EXPECT_EQ(tables.index[c.slot], c.pixel) << "slot " << c.slot;
  }
  // Every pixel is sent exactly once.
  std::vector<int> seen(FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT, 0);
  for (uint16_t pixel : tables.index) ++seen.at(pixel);
  for (size_t p = 0; p < seen.size(); ++p) EXPECT_EQ(seen[p], 1) << "pixel " << p;
}

TEST(FrontDisplayEncoder, GammaTableEndsAtBrightnessScale) {
  struct Case {
    uint8_t brightness;
    uint16_t full;
  };
  for (const Case c : {Case{100, 65535}, Case{150, 65535}, Case{255, 65535}, Case{25, 16383}, Case{0, 0}}) {
    const Tables tables(c.brightness);
    EXPECT_EQ(tables.gamma[0], 0) << int{c.brightness};
    EXPECT_EQ(tables.gamma[255], c.full) << int{c.brightness};
    for (size_t v = 1; v < 256; ++v) ASSERT_LE(tables.gamma[v - 1], tables.gamma[v]);
  }
  // The curve's exponent is 1 / 0.35: half input is about 14 % output.
  const Tables tables(100);
  EXPECT_NEAR(tables.gamma[128], 65535.0 * 0.1399, 65535.0 * 0.001);
}

TEST(FrontDisplayEncoder, BlackFrameCarriesOnlyTheDataLatches) {
  const Tables tables(100);
  const std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE, 0);
  std::vector<uint8_t> out(FRONT_DISPLAY_SPI_BUF_SIZE, 0xEE);
  front_display_frame_encode(out.data(), frame.data(), tables.gamma.data(), tables.index.data());
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], i % 36 == 35 ? 0x02 : 0x00) << "byte " << i;
  }
}

TEST(FrontDisplayEncoder, PixelBytesGoOutInFrameOrderThroughTheGammaTable) {
  const Tables tables(100);
  std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE, 0);
  // White at the pixel of slot 0 (transfer 0), a colour at the pixel of slot 2.
  frame[1128 * 3 + 0] = frame[1128 * 3 + 1] = frame[1128 * 3 + 2] = 255;
  frame[1080 * 3 + 0] = 10;
  frame[1080 * 3 + 1] = 128;
  frame[1080 * 3 + 2] = 200;
  std::vector<uint8_t> out(FRONT_DISPLAY_SPI_BUF_SIZE);
  front_display_frame_encode(out.data(), frame.data(), tables.gamma.data(), tables.index.data());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], 0x55) << "byte " << i;
  const uint8_t expected_values[] = {10, 128, 200};
  for (int w = 0; w < 3; ++w) {
    const Word word = decode_word(&out[24 + 4 * w]);
    EXPECT_EQ(word.value, tables.gamma[expected_values[w]]) << "word " << w;
    EXPECT_EQ(word.latch_clocks, w == 2 ? 1U : 0U) << "word " << w;
  }
  // White in the transfer's last word keeps its latch bit.
  frame[1080 * 3 + 0] = frame[1080 * 3 + 1] = frame[1080 * 3 + 2] = 255;
  front_display_frame_encode(out.data(), frame.data(), tables.gamma.data(), tables.index.data());
  EXPECT_EQ(out[35], 0x57);
}

TEST(FrontDisplayEncoder, RegisterWriteCarriesPreactiveThenDataWithCommandFromTheEnd) {
  const uint16_t data[3] = {0x7FFF, 0x73FF, 0x5FFF};
  std::array<uint8_t, FRONT_DISPLAY_REG_WRITE_SIZE> out{};
  led_driver_reg_write_encode(out.data(), LedDriverCmdWriteCfg2, data);
  const Word preactive = decode_word(&out[0]);
  EXPECT_EQ(preactive.value, 0);
  EXPECT_EQ(preactive.latch_clocks, 14U);
  EXPECT_TRUE(preactive.latch_only_at_end);
  for (int w = 1; w < 10; ++w) {
    const Word word = decode_word(&out[4 * w]);
    EXPECT_EQ(word.value, data[2 - (w - 1) % 3]) << "word " << w;
    EXPECT_EQ(word.latch_clocks, w == 9 ? 6U : 0U) << "word " << w;
    EXPECT_TRUE(word.latch_only_at_end);
  }
  // 0x7FFF with LE in its last six clocks.
  EXPECT_EQ(out[36], 0x15);
  EXPECT_EQ(out[37], 0x55);
  EXPECT_EQ(out[38], 0x5F);
  EXPECT_EQ(out[39], 0xFF);
}

TEST(FrontDisplayEncoder, BrightnessRules) {
  const uint8_t by_level[] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100, 100, 100};
  for (uint32_t level = 0; level < std::size(by_level); ++level) {
    EXPECT_EQ(front_display_light_sensor_level_to_brightness(level), by_level[level]) << level;
  }
  EXPECT_EQ(front_display_light_sensor_level_to_brightness(UINT32_MAX), 100);
  struct Case {
    int setting;
    uint32_t level;
    uint8_t brightness;
  };
  // Automatic, the setting as it is (150 stays 150: the gamma table limits it), and a
  // file's out-of-range numbers held at their limits.
  for (const Case c : {Case{255, 0, 25}, Case{255, 10, 100}, Case{150, 0, 150}, Case{40, 10, 40}, Case{0, 5, 0},
                       Case{-7, 0, 0}, Case{256, 0, 255}, Case{100000, 0, 255}}) {
    EXPECT_EQ(front_display_get_brightness(c.setting, c.level), c.brightness) << c.setting;
  }
}

}  // namespace
