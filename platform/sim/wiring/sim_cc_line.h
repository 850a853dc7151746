// The USB Type-C cable's CC lines between the chip's UCPD1 and the device plugged in:
// the voltage states that device advertises and the Power Delivery packets on the wire.
#ifndef KESTRUM_PLATFORM_SIM_WIRING_SIM_CC_LINE_H
#define KESTRUM_PLATFORM_SIM_WIRING_SIM_CC_LINE_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The device on the other end of the cable.
class SimUcpdPeer {
 public:
  virtual ~SimUcpdPeer() = default;
  // Voltage state the sink's comparator sees on `line` (1: CC1, 2: CC2).
  virtual uint8_t ucpd_cc_state(int line) const = 0;
  // The sink sent a packet on `line` with ordered set `ordered_set` (0: SOP).
  virtual void ucpd_packet(int line, uint8_t ordered_set, const std::vector<uint8_t>& payload) = 0;
  // The sink sent Hard Reset signalling on `line`.
  virtual void ucpd_hard_reset(int line) = 0;
};

// Plugs `peer` in (nullptr: nothing is plugged); its CC states are looked at again.
void sim_ucpd_attach(SimUcpdPeer* peer);
// The peer's advertisement changed.
void sim_ucpd_cc_changed();

// The peer transmits on `line`: a SOP-family packet (`wire` holds the payload followed
// by its CRC-32, little-endian), or Hard Reset signalling. A packet waits while the
// wire is busy and then follows after the inter-frame gap. Returns when it ends on the
// wire (virtual ns).
uint64_t sim_ucpd_peer_send(int line, uint8_t ordered_set, const std::vector<uint8_t>& wire);
uint64_t sim_ucpd_peer_send_hard_reset(int line);

// While the peer takes a packet of the sink's (SimUcpdPeer::ucpd_packet): when its
// preamble began on the wire (virtual ns).
uint64_t sim_ucpd_sink_packet_start_ns();

// Time a packet of `bytes` coded bytes (payload and CRC) takes on the wire at the
// source's 300 kbit/s.
uint64_t sim_ucpd_packet_ns(size_t bytes);

// The CRC-32 of USB Power Delivery (that of IEEE 802.3) over `data`.
uint32_t sim_ucpd_crc32(const std::vector<uint8_t>& data);

#endif
