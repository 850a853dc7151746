/*
 * Draws the SD bus in the signal trace. command and response build MSB-first bit vectors with
 * their CRC7, and frame clocks them onto CMD. data splits each block over one or four lines,
 * frames each line with a start bit, its CRC16 and an end bit, and clocks all lines together. Each
 * bit is set at the start of its period, and CK rises at half the period and falls at its end.
 * Every method returns the time its last clock ends, so the caller can chain a command, its
 * response and the data.
 */
#include "platform/sim/chip/sdmmc_lines.h"

#include <algorithm>
#include <string>

#include "platform/sim/sim_vcd.h"

namespace {

// MSB first: value 0b101 with count 3 pushes 1, 0, 1.
void push_bits(std::vector<bool>& bits, uint64_t value, int count) {
  for (int bit = count - 1; bit >= 0; --bit) bits.push_back(((value >> bit) & 1U) != 0);
}

// CRC16 of one data line (x^16 + x^12 + x^5 + 1, starting from 0).
uint16_t crc16(const std::vector<bool>& bits) {
  uint16_t crc = 0;
  for (bool bit : bits) {
    const bool feedback = ((crc >> 15) & 1U) != static_cast<unsigned>(bit);
    crc = static_cast<uint16_t>(crc << 1);
    if (feedback) crc ^= 0x1021;
  }
  return crc;
}

// Whole nanoseconds, truncated: 48 MHz gives 20 ns, 400 kHz 2500 ns. The floor of 2 keeps the
// half-period rise apart from both edges. clock_hz must be nonzero.
uint64_t period_ns(uint64_t clock_hz) { return std::max<uint64_t>(1000000000ULL / clock_hz, 2); }

}  // namespace

// The register holds 7 bits, so the result is 0 to 127.
uint8_t sim_sd_crc7(const std::vector<bool>& bits) {
  uint8_t crc = 0;
  for (bool bit : bits) {
    const bool feedback = ((crc >> 6) & 1U) != static_cast<unsigned>(bit);
    crc = static_cast<uint8_t>((crc << 1) & 0x7F);
    if (feedback) crc ^= 0x09;
  }
  return crc;
}

// CK starts low, CMD and the data lines start high.
SimSdmmcLines::SimSdmmcLines() : ck_(sim_signal("sdmmc1_ck", false)), cmd_(sim_signal("sdmmc1_cmd", true)) {
  for (int line = 0; line < 4; ++line) d_[line] = sim_signal("sdmmc1_d" + std::to_string(line), true);
}

bool SimSdmmcLines::recorded() const {
  return sim_signal_recorded(ck_) || sim_signal_recorded(cmd_) ||
         std::any_of(d_.begin(), d_.end(), [](int id) { return sim_signal_recorded(id); });
}

uint64_t SimSdmmcLines::frame(uint64_t at_ns, uint64_t clock_hz, const std::vector<bool>& bits, int idle_before,
                              int idle_after) {
  const uint64_t period = period_ns(clock_hz);
  const size_t clocks = bits.size() + static_cast<size_t>(idle_before + idle_after);
  for (size_t n = 0; n < clocks; ++n) {
    const uint64_t start = at_ns + n * period;
    // While n < idle_before this subtraction wraps, but the condition tests n first, so bit is
    // never used then.
    const size_t bit = n - static_cast<size_t>(idle_before);
    sim_signal_set(cmd_, start, n < static_cast<size_t>(idle_before) || bit >= bits.size() ? true : bits[bit]);
    sim_signal_set(ck_, start + period / 2, true);
    sim_signal_set(ck_, start + period, false);
  }
  // Example: a command is 48 bits plus 2 idle clocks, 50 clocks; at 400 kHz that ends 125000 ns
  // after at_ns.
  return at_ns + clocks * period;
}

uint64_t SimSdmmcLines::command(uint64_t at_ns, uint64_t clock_hz, uint8_t index, uint32_t arg) {
  std::vector<bool> bits;
  // Start bit 0, transmission bit 1, then the 6-bit index: index 17 gives 0x51.
  push_bits(bits, 0x40U | (index & 0x3FU), 8);
  push_bits(bits, arg, 32);
  push_bits(bits, sim_sd_crc7(bits), 7);
  bits.push_back(true);
  return frame(at_ns, clock_hz, bits, 0, kIdleAfterCommand);
}

uint64_t SimSdmmcLines::response(uint64_t at_ns, uint64_t clock_hz, const SimSdResponse& response, uint8_t index,
                                 bool long_response, bool crc) {
  std::vector<bool> bits;
  if (long_response) {
    // R2: start, transmission 0, six reserved ones, then the register's bits 127 to 1
    // with its own CRC7 in bits 7 to 1 (made here, as the card keeps it), and the end bit.
    push_bits(bits, 0x3F, 8);
    std::vector<bool> reg;
    for (uint32_t word : response.words) push_bits(reg, word, 32);
    // Keeps the top 120 register bits, words[0] first. With 8 header bits, 7 CRC bits and the end
    // bit, this gives 136.
    reg.resize(120);
    const uint8_t reg_crc = sim_sd_crc7(reg);
    bits.insert(bits.end(), reg.begin(), reg.end());
    push_bits(bits, reg_crc, 7);
  } else {
    // The transmission bit is 0, so the first byte is the index itself; without CRC it and the CRC
    // are all ones.
    push_bits(bits, crc ? (index & 0x3FU) : 0x3FU, 8);
    push_bits(bits, response.words[0], 32);
    push_bits(bits, crc ? sim_sd_crc7(bits) : 0x7F, 7);
  }
  bits.push_back(true);
  return frame(at_ns, clock_hz, bits, 0, kIdleAfterResponse);
}

uint64_t SimSdmmcLines::data(uint64_t at_ns, uint64_t clock_hz, uint32_t width, const uint8_t* bytes, uint64_t length,
                             uint64_t block) {
  // Any width of 4 or more is drawn on the four lines.
  const uint32_t lines = width >= 4 ? 4 : 1;
  const uint64_t period = period_ns(clock_hz);
  uint64_t at = at_ns;
  // Each block is framed alone; the last may be shorter: 1000 bytes in 512-byte blocks gives 512,
  // then 488.
  for (uint64_t offset = 0; offset < length; offset += block) {
    const uint64_t size = std::min(block, length - offset);
    // Each line's bits: line 3 carries bit 7 and bit 3 of each byte, line 0 bit 4 and bit 0.
    std::array<std::vector<bool>, 4> line_bits;
    for (uint64_t i = 0; i < size; ++i) {
      const uint8_t byte = bytes[offset + i];
      for (int bit = 7; bit >= 0; bit -= static_cast<int>(lines)) {
        for (uint32_t line = 0; line < lines; ++line) {
          line_bits[line].push_back(((byte >> (bit - static_cast<int>(lines - 1 - line))) & 1U) != 0);
        }
      }
    }
    for (uint32_t line = 0; line < lines; ++line) {
      const uint16_t crc = crc16(line_bits[line]);
      // A 512-byte block on four lines gives 1 + 1024 + 16 + 1 = 1042 clocks per line.
      std::vector<bool> framed{false};
      framed.insert(framed.end(), line_bits[line].begin(), line_bits[line].end());
      push_bits(framed, crc, 16);
      framed.push_back(true);
      line_bits[line] = std::move(framed);
    }
    const size_t clocks = line_bits[0].size();
    for (size_t n = 0; n < clocks; ++n) {
      const uint64_t start = at + n * period;
      for (uint32_t line = 0; line < lines; ++line) sim_signal_set(d_[line], start, line_bits[line][n]);
      sim_signal_set(ck_, start + period / 2, true);
      sim_signal_set(ck_, start + period, false);
    }
    at += clocks * period;
  }
  // The used lines return high once the last block's clocks end.
  for (uint32_t line = 0; line < lines; ++line) sim_signal_set(d_[line], at, true);
  return at;
}
