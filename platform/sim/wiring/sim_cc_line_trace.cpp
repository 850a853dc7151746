/*
 * Draws a Power Delivery packet as biphase mark code on a recorded signal. The constructor lays
 * down a 64-bit preamble; callers then add ordered sets and bytes, and finish with end_of_packet.
 * Each bit flips the line at its start, and a one flips it again half a bit later. Bits are
 * counted even when nothing is recorded, so next_bit_ns stays exact.
 */
#include "platform/sim/wiring/sim_cc_line_trace.h"

namespace {

constexpr int kPreambleBits = 64;
// 4b5b: the code of each nibble.
constexpr uint8_t kCode4b5b[16] = {0x1E, 0x09, 0x14, 0x15, 0x0A, 0x0B, 0x0E, 0x0F,
                                   0x12, 0x13, 0x16, 0x17, 0x1A, 0x1B, 0x1C, 0x1D};
constexpr uint32_t kEop = 0x0D;

}  // namespace

SimCcLineTrace::SimCcLineTrace(SimSignalId signal, uint64_t start_ns, uint64_t bit_ns)
    : signal_(signal), recorded_(sim_signal_recorded(signal)), start_ns_(start_ns), bit_ns_(bit_ns) {
  // The pattern starts 0, 1, 0, 1 and ends on a one.
  for (int i = 0; i < kPreambleBits; ++i) bit(i % 2 == 1);
}

uint64_t SimCcLineTrace::next_bit_ns() const { return start_ns_ + bits_ * bit_ns_; }

void SimCcLineTrace::bit(bool one) {
  const uint64_t at = next_bit_ns();
  ++bits_;
  if (!recorded_) return;
  level_ = !level_;
  sim_signal_set(signal_, at, level_);
  if (one) {
    level_ = !level_;
    sim_signal_set(signal_, at + bit_ns_ / 2, level_);
  }
}

void SimCcLineTrace::symbol(uint32_t code) {
  // Least significant bit first; the same holds for the K-codes below.
  for (int i = 0; i < 5; ++i) bit((code >> i) & 1U);
}

void SimCcLineTrace::ordered_set(uint32_t k_codes) {
  for (int i = 0; i < 4; ++i) symbol((k_codes >> (5 * i)) & 0x1FU);
}

void SimCcLineTrace::byte(uint8_t value) {
  // The low nibble goes out first, each nibble as its five-bit code.
  symbol(kCode4b5b[value & 0xFU]);
  symbol(kCode4b5b[value >> 4]);
}

void SimCcLineTrace::end_of_packet() {
  symbol(kEop);
  end();
}

// The last bit ends with an edge; a line left high then goes low after half a bit.
void SimCcLineTrace::end() {
  if (!recorded_) return;
  const uint64_t at = next_bit_ns();
  level_ = !level_;
  sim_signal_set(signal_, at, level_);
  if (level_) {
    level_ = false;
    sim_signal_set(signal_, at + bit_ns_ / 2, false);
  }
}
