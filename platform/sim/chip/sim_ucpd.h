// UCPD1 of the simulated STM32U5: the USB Type-C port's CC lines and the USB Power
// Delivery physical layer, as far as a sink uses them.
//
// Type-C: in sink mode with the CC detectors enabled, SR shows the voltage state of
// each line (0 vRa / open, 1 default USB, 2 1.5 A, 3 3.0 A) as the plugged source
// advertises it; a detector that is on raises TYPECEVTx when its line's state differs
// from the one it reported last, starting from open: lines without a source (or a cable
// without Rp) raise no event at all.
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
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_UCPD_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_UCPD_H

#include "platform/sim/wiring/sim_cc_line.h"

#endif
