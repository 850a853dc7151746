// SDMMC1's bus lines in the signal trace (sim_vcd.h): sdmmc1_ck, sdmmc1_cmd and
// sdmmc1_d0 ... sdmmc1_d3, as a card sees them. A command and its response go out bit
// by bit on CMD with their CRC7, a data block on the data lines with the CRC16 of each
// line; the clock runs only while something is on the bus (as with the controller's
// power saving), one bit per period, the data changing on the falling edge and sampled
// on the rising one. Dense lines: recorded only when asked for by name.
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SDMMC_LINES_H
#define KESTRUM_PLATFORM_SIM_CHIP_SDMMC_LINES_H

#include <array>
#include <cstdint>
#include <vector>

#include "platform/sim/board/sd_card_model.h"

// CRC7 of the SD command and response frames (x^7 + x^3 + 1), over `bits` bits of `data`
// taken from the most significant.
uint8_t sim_sd_crc7(const std::vector<bool>& bits);

class SimSdmmcLines {
 public:
  SimSdmmcLines();
  // Whether the trace takes any of the lines (nothing to work out otherwise).
  bool recorded() const;
  // A command (host to card) from `at_ns`: start bit, transmission bit, index, argument,
  // CRC7, end bit, then the card's turn-around (N_CR, 2 clocks). Returns when it ends.
  uint64_t command(uint64_t at_ns, uint64_t clock_hz, uint8_t index, uint32_t arg);
  // A response (card to host) from `at_ns`: 48 bits (with CRC7; `index` 0x3F and all
  // ones for the CRC of R3) or 136 bits for R2, then the host's pause before its next
  // command (N_RC, 8 clocks).
  static constexpr int kIdleAfterResponse = 8;
  static constexpr int kIdleAfterCommand = 2;
  uint64_t response(uint64_t at_ns, uint64_t clock_hz, const SimSdResponse& response, uint8_t index, bool long_response,
                    bool crc);
  // `bytes` of data blocks of `block` bytes each on `width` lines from `at_ns`.
  uint64_t data(uint64_t at_ns, uint64_t clock_hz, uint32_t width, const uint8_t* bytes, uint64_t length,
                uint64_t block);

 private:
  // `bits` on CMD after `idle_before` clocks with CMD high, followed by `idle_after`.
  uint64_t frame(uint64_t at_ns, uint64_t clock_hz, const std::vector<bool>& bits, int idle_before, int idle_after);
  int ck_;
  int cmd_;
  std::array<int, 4> d_{};
};

#endif
