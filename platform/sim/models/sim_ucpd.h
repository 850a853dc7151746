// UCPD1 of the simulated STM32U5: the USB Type-C port's CC lines and the USB Power
// Delivery physical layer, as far as a sink uses them.
//
// Type-C: in sink mode with the CC detectors enabled, SR shows the voltage state of
// each line (0 vRa / open, 1 default USB, 2 1.5 A, 3 3.0 A) as the plugged source
// advertises it; a detector that is on raises TYPECEVTx when its line's state differs
// from the one it reported last (the first look always does).
//
// Power Delivery: one half-duplex wire (the CC line that carries the source's
// signalling); the source sends at 300 kbit/s, the sink at the rate CFG1 gives (16 MHz
// kernel clock, prescaler, half-bit divider), and outside 270 to 330 kbit/s the two do
// not understand each other. Each packet taking its preamble, ordered set, 4b5b-coded bytes,
// CRC and end of packet in virtual time. Reception needs the peripheral on, PHYRXEN,
// PHYCCSEL on the source's line and the ordered set enabled in RXORDSETEN: RXORDDET at
// the ordered set, each byte into RXDR (RXNE, GPDMA request 91; a byte not read before
// the next one is lost with RXOVR), RX_PAYSZR and RXMSGEND at the end, RXERR when the
// CRC-32 is wrong. Transmission takes TX_PAYSZR bytes through TXDR (GPDMA request 90)
// after TXSEND and ends with TXMSGSENT (TXUND and TXMSGABT when the bytes did not come);
// TXSEND while the wire is busy gives TXMSGDISC. TXHRST sends Hard Reset signalling
// (HRSTSENT). The interrupt line is UCPD1_IRQn.
#ifndef KESTRUM_PLATFORM_SIM_MODELS_SIM_UCPD_H
#define KESTRUM_PLATFORM_SIM_MODELS_SIM_UCPD_H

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

// Time a packet of `bytes` coded bytes (payload and CRC) takes on the wire at the
// source's 300 kbit/s.
uint64_t sim_ucpd_packet_ns(size_t bytes);

// The CRC-32 of USB Power Delivery (that of IEEE 802.3) over `data`.
uint32_t sim_ucpd_crc32(const std::vector<uint8_t>& data);

#endif
