// The CC line of USB Power Delivery for a signal trace (sim_vcd.h): a packet as the
// transmitter puts it on the wire, Biphase Mark Coded at its bit rate.
//
// A packet is the preamble (64 bits 0101...1), its ordered set (four K-codes, as UCPD's
// TX_ORDSETR holds them: 5 bits each, first symbol lowest), the bytes in 4b5b code (low
// nibble first, each symbol's lowest bit first) with the CRC-32 among them as the
// caller gives it, the EOP symbol, and the trailing edge that leaves the line low. Every
// bit begins with an edge, a 1 has another in its middle; the line idles low. Hard Reset
// signalling is the preamble and its ordered set, then the line goes low.
//
//   SimCcLineTrace packet(signal, start_ns, bit_ns);
//   packet.ordered_set(kSimPdOrderedSetSop);
//   for (uint8_t b : bytes_and_crc) packet.byte(b);
//   packet.end_of_packet();
#ifndef KESTRUM_PLATFORM_SIM_WIRING_SIM_CC_LINE_TRACE_H
#define KESTRUM_PLATFORM_SIM_WIRING_SIM_CC_LINE_TRACE_H

#include <cstdint>

#include "platform/sim/sim_vcd.h"

// Ordered sets as four 5-bit K-codes: Sync-1 x 3, Sync-2; RST-1 x 3, RST-2.
constexpr uint32_t kSimPdOrderedSetSop = 0x8E318;
constexpr uint32_t kSimPdOrderedSetHardReset = 0x07U | 0x07U << 5 | 0x07U << 10 | 0x19U << 15;

class SimCcLineTrace {
 public:
  // Starts the packet at `start_ns` (the preamble's first edge) with bits of `bit_ns`;
  // nothing is written unless the trace records `signal`.
  SimCcLineTrace(SimSignalId signal, uint64_t start_ns, uint64_t bit_ns);
  void ordered_set(uint32_t k_codes);
  void byte(uint8_t value);
  // The EOP symbol, then the trailing edge.
  void end_of_packet();
  // Only the trailing edge (after Hard Reset signalling).
  void end();
  // When the next bit begins.
  uint64_t next_bit_ns() const;

 private:
  void symbol(uint32_t code);
  void bit(bool one);

  SimSignalId signal_;
  bool recorded_;
  uint64_t start_ns_;
  uint64_t bit_ns_;
  uint64_t bits_ = 0;
  bool level_ = false;
};

#endif
