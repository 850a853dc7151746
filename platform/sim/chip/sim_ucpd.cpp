/*
 * Models UCPD1 over the global sim_UCPD1 block. Register reads and writes come through read and
 * write, which start transmissions and hard resets and check the CC lines. The peer side enters
 * through the free functions at the end to send packets and Hard Reset toward the sink.
 * reserve_wire places all PD traffic in both directions on one shared wire in virtual time. The CC
 * line trace draws each packet's bits, and scheduled callbacks raise the status flags at the
 * points where they fall. GPDMA requests are re-evaluated whenever a flag or enable that feeds
 * them changes.
 */
#include "platform/sim/chip/sim_ucpd.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cstring>
#include <optional>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/chip/sim_gpdma.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/wiring/sim_cc_line_trace.h"

UCPD_TypeDef sim_UCPD1;

namespace {

// bit_ns derives the bit time from this clock. For example, HBITCLKDIV 26 and PSC 0 give 2 * 27 *
// 1e9 / 16e6 = 3375 ns, inside the accepted 3030 to 3704 ns.
constexpr uint64_t kKernelClockHz = 16000000;
constexpr uint64_t kPreambleBits = 64;
constexpr uint64_t kOrderedSetBits = 20;
constexpr uint64_t kEndOfPacketBits = 5;
constexpr uint64_t kBitsPerByte = 10;   // 4b5b
constexpr uint64_t kInterFrameGapNs = 25000;
// The source's transmitter runs at the nominal 300 kbit/s; a receiver (and a
// transmitter) set up outside 270 to 330 kbit/s does not meet it.
constexpr uint64_t kPeerBitNs = 3333;
constexpr uint64_t kSlowestBitNs = 3704;
constexpr uint64_t kFastestBitNs = 3030;
constexpr uint64_t kDetectorFilterNs = 100000;
// Open lines: what a detector starts from, so idle lines raise no event.
constexpr uint8_t kOpenState = 0;
constexpr uint32_t kHardResetEnable = 1U << 3;  // RXORDSETEN bit of Hard Reset
constexpr int kRequestTx = UCPD1_DMA_REQUEST_TX;
constexpr int kRequestRx = UCPD1_DMA_REQUEST_RX;
// These SR bits are kept as latched flags. The two voltage-state fields are removed because read
// fills them from the live line states.
constexpr uint32_t kStatusFlags = 0x1FFF7FU & ~(UCPD_SR_TYPEC_VSTATE_CC1_Msk | UCPD_SR_TYPEC_VSTATE_CC2_Msk);

// The K-codes of the SOP family by ordered-set number (0 SOP, 1 SOP', 2 SOP'').
uint32_t k_codes_of(uint8_t ordered_set) {
  switch (ordered_set) {
    case 1: return 0x18U | 0x18U << 5 | 0x06U << 10 | 0x06U << 15;
    case 2: return 0x18U | 0x06U << 5 | 0x18U << 10 | 0x06U << 15;
    // Any other number falls back to the SOP ordered set.
    default: return kSimPdOrderedSetSop;
  }
}

class UcpdModel : public SimRegisterModel {
 public:
  // The block is zeroed before it is attached, so every register starts at 0. The RX request holds
  // while RXDMAEN is set and a byte waits in RXDR. The TX request holds while TXDMAEN is set and
  // the running transmission still owes bytes.
  UcpdModel() {
    std::memset(static_cast<void*>(&sim_UCPD1), 0, sizeof sim_UCPD1);
    sim_reg_attach(&sim_UCPD1, sizeof sim_UCPD1, this);
    cc_signals_ = {sim_signal("ucpd1_cc1", false), sim_signal("ucpd1_cc2", false)};
    sim_gpdma_set_request(kRequestRx, [] {
      return (sim_UCPD1.CFG1.latch & UCPD_CFG1_RXDMAEN) && (sim_UCPD1.SR.latch & UCPD_SR_RXNE);
    });
    sim_gpdma_set_request(kRequestTx, [this] {
      return (sim_UCPD1.CFG1.latch & UCPD_CFG1_TXDMAEN) && tx_active_ && tx_bytes_.size() < tx_expected_;
    });
  }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    switch (offset) {
      case offsetof(UCPD_TypeDef, SR):
        // Voltage states are never latched; each SR read asks the peer through line_state.
        return (latched & kStatusFlags) | static_cast<uint32_t>(line_state(1)) << UCPD_SR_TYPEC_VSTATE_CC1_Pos |
               static_cast<uint32_t>(line_state(2)) << UCPD_SR_TYPEC_VSTATE_CC2_Pos;
      case offsetof(UCPD_TypeDef, RXDR):
        // Reading RXDR empties it, and GPDMA is told so its receive request drops until the next
        // byte.
        if (sim_UCPD1.SR.latch & UCPD_SR_RXNE) {
          sim_UCPD1.SR.latch &= ~UCPD_SR_RXNE;
          sim_gpdma_request_changed(kRequestRx);
        }
        return latched;
      default: return latched;
    }
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    switch (offset) {
      case offsetof(UCPD_TypeDef, CFG1):
        // Disabling is caught on the UCPDEN falling edge, before the new value is latched.
        if ((latched & UCPD_CFG1_UCPDEN) && !(value & UCPD_CFG1_UCPDEN)) disable();
        sim_UCPD1.CFG1.latch = value;
        look_at_lines();
        sim_gpdma_request_changed(kRequestRx);
        sim_gpdma_request_changed(kRequestTx);
        return value;
      case offsetof(UCPD_TypeDef, CR): {
        // TXSEND and TXHRST act once and are never stored. When both are written together, the
        // Hard Reset is reserved on the wire first and the message is placed after it.
        const uint32_t kept = value & ~(UCPD_CR_TXSEND | UCPD_CR_TXHRST);
        sim_UCPD1.CR.latch = kept;
        if (value & UCPD_CR_TXHRST) start_hard_reset();
        if (value & UCPD_CR_TXSEND) start_transmission();
        look_at_lines();
        return kept;
      }
      case offsetof(UCPD_TypeDef, IMR):
        sim_UCPD1.IMR.latch = value;
        update_irq();
        return value;
      case offsetof(UCPD_TypeDef, SR): return latched;
      case offsetof(UCPD_TypeDef, ICR): {
        // RXNE and TXIS cannot be cleared through ICR. Clearing RXMSGEND also clears RXERR, since
        // a bad CRC raises the two together.
        uint32_t clear = value & kStatusFlags & ~(UCPD_SR_RXNE | UCPD_SR_TXIS);
        if (clear & UCPD_SR_RXMSGEND) clear |= UCPD_SR_RXERR;
        sim_UCPD1.SR.latch &= ~clear;
        return 0;
      }
      case offsetof(UCPD_TypeDef, TXDR):
        // Bytes are taken only while a transmission runs and still owes bytes. Other writes are
        // dropped, though the low 8 bits still latch.
        if (tx_active_ && tx_bytes_.size() < tx_expected_) {
          tx_bytes_.push_back(static_cast<uint8_t>(value));
          trace_tx_byte(static_cast<uint8_t>(value));
          sim_gpdma_request_changed(kRequestTx);
        }
        return value & 0xFFU;
      case offsetof(UCPD_TypeDef, RX_ORDSETR):
      case offsetof(UCPD_TypeDef, RX_PAYSZR):
      case offsetof(UCPD_TypeDef, RXDR): return latched;
      default: return value;
    }
  }

  void attach(SimUcpdPeer* peer) {
    peer_ = peer;
    look_at_lines();
  }

  void look_at_lines() {
    for (int line = 1; line <= 2; ++line) {
      Detector& d = detectors_[line - 1];
      // Only a line whose detector is on and whose state differs from the last report is handled.
      // A filter already pending is left running, not restarted.
      if (!detector_on(line) || line_state(line) == d.reported) continue;
      if (sim_time_is_scheduled(d.filter)) continue;
      // The event is raised only if the new state still holds when the filter expires 100 µs
      // later. A line that changed back by then raises nothing.
      d.filter = sim_time_schedule_in(kDetectorFilterNs, [this, line] {
        Detector& det = detectors_[line - 1];
        const uint8_t state = line_state(line);
        if (!detector_on(line) || state == det.reported) return;
        det.reported = state;
        raise(line == 1 ? UCPD_SR_TYPECEVT1 : UCPD_SR_TYPECEVT2);
      });
    }
  }

  uint64_t bit_ns() const {
    const uint32_t cfg1 = sim_UCPD1.CFG1.latch;
    // half_bit is HBITCLKDIV + 1, and the prescaler is 2 to the PSC_UCPDCLK field, capped at 16.
    // With HBITCLKDIV 0 and PSC 0 the result is 125 ns, far out of range.
    const uint64_t half_bit = ((cfg1 & UCPD_CFG1_HBITCLKDIV_Msk) >> UCPD_CFG1_HBITCLKDIV_Pos) + 1;
    const uint64_t prescaler = 1ULL << std::min<uint32_t>((cfg1 & UCPD_CFG1_PSC_UCPDCLK_Msk) >> UCPD_CFG1_PSC_UCPDCLK_Pos, 4);
    return 2 * half_bit * prescaler * 1000000000ULL / kKernelClockHz;
  }

  static uint64_t packet_bits(size_t bytes) {
    // A 2-byte header plus the 4-byte CRC gives 64 + 20 + 10 * 6 + 5 = 149 bits, which is 496617
    // ns at the peer's 3333 ns.
    return kPreambleBits + kOrderedSetBits + kBitsPerByte * bytes + kEndOfPacketBits;
  }
  uint64_t packet_ns(size_t bytes) const { return packet_bits(bytes) * bit_ns(); }
  bool rate_in_range() const { return bit_ns() >= kFastestBitNs && bit_ns() <= kSlowestBitNs; }

  // The wire is one: a packet begins once the one before it (and the gap) is over.
  uint64_t reserve_wire(uint64_t duration) {
    // For example, at 1000 ns with the wire free at 5000 ns, a 2000 ns packet starts at 5000 ns
    // and frees the wire at 32000 ns.
    const uint64_t start = std::max(sim_time_now_ns(), wire_free_at_);
    wire_free_at_ = start + duration + kInterFrameGapNs;
    return start;
  }

  uint64_t peer_send(int line, uint8_t ordered_set, const std::vector<uint8_t>& wire) {
    const uint64_t bit = kPeerBitNs;
    // Peer packets always use the fixed peer bit time; hears judges the sink's rate on reception.
    const uint64_t start = reserve_wire(packet_bits(wire.size()) * bit);
    const uint64_t end = start + packet_bits(wire.size()) * bit;
    SimCcLineTrace trace(cc_signal(line), start, bit);
    trace.ordered_set(k_codes_of(ordered_set));
    for (uint8_t byte : wire) trace.byte(byte);
    trace.end_of_packet();
    // The last four wire bytes are the CRC, little-endian. A wire shorter than four bytes has no
    // payload, and crc_ok is false before crc_of_wire is reached.
    const size_t payload = wire.size() >= 4 ? wire.size() - 4 : 0;
    const std::vector<uint8_t> data(wire.begin(), wire.begin() + static_cast<long>(payload));
    const bool crc_ok = wire.size() >= 4 && crc_of_wire(wire) == sim_ucpd_crc32(data);
    // A TXSEND before this time is discarded.
    peer_in_flight_until_ = end;
    // Whether the receiver takes the packet is decided once, at the end of the ordered set, and
    // shared with the later callbacks. Enabling reception mid-packet does not pick up the rest.
    auto listening = std::make_shared<bool>(false);
    sim_time_schedule_at(start + (kPreambleBits + kOrderedSetBits) * bit, [this, line, ordered_set, listening] {
      *listening = hears(line, ordered_set);
      if (!*listening) return;
      sim_UCPD1.RX_ORDSETR.latch = ordered_set;
      raise(UCPD_SR_RXORDDET);
    });
    for (size_t i = 0; i < payload; ++i) {
      // Byte i arrives once its ten 4b5b bits have passed; for example, byte 0 arrives (64 + 20 +
      // 10) bits after the start.
      const uint64_t at = start + (kPreambleBits + kOrderedSetBits + kBitsPerByte * (i + 1)) * bit;
      sim_time_schedule_at(at, [this, byte = data[i], listening] {
        if (*listening) receive_byte(byte);
      });
    }
    sim_time_schedule_at(end, [this, payload, crc_ok, listening] {
      if (!*listening || !receiver_on()) return;
      sim_UCPD1.RX_PAYSZR.latch = static_cast<uint32_t>(payload);
      raise(crc_ok ? UCPD_SR_RXMSGEND : UCPD_SR_RXMSGEND | UCPD_SR_RXERR);
    });
    return end;
  }

  uint64_t sink_packet_start_ns() const { return tx_start_ns_; }

  uint64_t peer_send_hard_reset(int line) {
    const uint64_t duration = (kPreambleBits + kOrderedSetBits) * kPeerBitNs;
    const uint64_t end = reserve_wire(duration) + duration;
    trace_hard_reset(line, end - duration, kPeerBitNs);
    peer_in_flight_until_ = end;
    sim_time_schedule_at(end, [this, line] {
      // Unlike a packet, Hard Reset ignores the sink's rate. It needs the receiver on, the line
      // selected, and RXORDSETEN bit 3 set when the signalling ends.
      if (receiver_on() && selected_line() == line && (ordered_sets() & kHardResetEnable)) raise(UCPD_SR_RXHRSTDET);
    });
    return end;
  }

 private:
  // Per-line state: the state last reported through TYPECEVTx and the pending filter event.
  struct Detector {
    uint8_t reported = kOpenState;
    SimEventId filter;
  };

  bool enabled() const { return sim_UCPD1.CFG1.latch & UCPD_CFG1_UCPDEN; }
  uint32_t ordered_sets() const {
    return (sim_UCPD1.CFG1.latch & UCPD_CFG1_RXORDSETEN_Msk) >> UCPD_CFG1_RXORDSETEN_Pos;
  }
  int selected_line() const { return (sim_UCPD1.CR.latch & UCPD_CR_PHYCCSEL) ? 2 : 1; }
  bool receiver_on() const { return enabled() && (sim_UCPD1.CR.latch & UCPD_CR_PHYRXEN); }
  bool hears(int line, uint8_t ordered_set) const {
    // The ordered_set < 9 test keeps the shift inside RXORDSETEN. For example, SOP' (1) is heard
    // only with bit 1 set.
    return receiver_on() && rate_in_range() && selected_line() == line && ordered_set < 9 && (ordered_sets() & (1U << ordered_set));
  }

  // The comparators work in sink mode with the line's CC enabled.
  uint8_t line_state(int line) const {
    const uint32_t cr = sim_UCPD1.CR.latch;
    const uint32_t cc_enable = (cr & UCPD_CR_CCENABLE_Msk) >> UCPD_CR_CCENABLE_Pos;
    // Any missing condition reads as 0, the open state detectors start from, so it raises no
    // event.
    if (!enabled() || !(cr & UCPD_CR_ANAMODE) || !(cc_enable & (1U << (line - 1))) || peer_ == nullptr) return 0;
    return peer_->ucpd_cc_state(line) & 3U;
  }

  bool detector_on(int line) const {
    const uint32_t off = line == 1 ? UCPD_CR_CC1TCDIS : UCPD_CR_CC2TCDIS;
    const uint32_t cc_enable = (sim_UCPD1.CR.latch & UCPD_CR_CCENABLE_Msk) >> UCPD_CR_CCENABLE_Pos;
    return enabled() && (sim_UCPD1.CR.latch & UCPD_CR_ANAMODE) && (cc_enable & (1U << (line - 1))) &&
           !(sim_UCPD1.CR.latch & off);
  }

  static uint32_t crc_of_wire(const std::vector<uint8_t>& wire) {
    const size_t n = wire.size();
    return static_cast<uint32_t>(wire[n - 4]) | static_cast<uint32_t>(wire[n - 3]) << 8 |
           static_cast<uint32_t>(wire[n - 2]) << 16 | static_cast<uint32_t>(wire[n - 1]) << 24;
  }

  void receive_byte(uint8_t byte) {
    if (!receiver_on()) return;
    // The byte already in RXDR is kept and the new one is lost.
    if (sim_UCPD1.SR.latch & UCPD_SR_RXNE) {
      raise(UCPD_SR_RXOVR);
      return;
    }
    sim_UCPD1.RXDR.latch = byte;
    sim_UCPD1.SR.latch |= UCPD_SR_RXNE;
    sim_gpdma_request_changed(kRequestRx);
  }

  void start_transmission() {
    if (!enabled()) return;
    // A TXSEND while the sink is still sending, or while a peer packet is on the wire, sends
    // nothing.
    if (tx_active_ || sim_time_now_ns() < peer_in_flight_until_) {
      raise(UCPD_SR_TXMSGDISC);
      return;
    }
    tx_active_ = true;
    tx_bytes_.clear();
    // The wire time adds the four CRC bytes to the TX_PAYSZR count.
    tx_expected_ = sim_UCPD1.TX_PAYSZR.latch & 0x3FFU;
    const uint32_t ordered_set = sim_UCPD1.TX_ORDSETR.latch;
    const int line = selected_line();
    const uint64_t duration = packet_ns(tx_expected_ + 4);
    const uint64_t end = reserve_wire(duration) + duration;
    tx_start_ns_ = end - duration;
    tx_trace_.emplace(cc_signal(line), tx_start_ns_, bit_ns());
    tx_trace_->ordered_set(ordered_set);
    // With no payload, no TXDR write comes, so the CRC and EOP are drawn now.
    if (tx_expected_ == 0) trace_tx_byte(0);
    sim_gpdma_request_changed(kRequestTx);
    sim_time_schedule_at(end, [this, ordered_set, line] {
      tx_active_ = false;
      if (tx_bytes_.size() < tx_expected_) {
        raise(UCPD_SR_TXUND | UCPD_SR_TXMSGABT);
        return;
      }
      raise(UCPD_SR_TXMSGSENT);
      // The peer sees the ordered set only as 0 for SOP or 0xFF for any other.
      if (peer_ != nullptr && rate_in_range()) peer_->ucpd_packet(line, ordered_set == UCPD_TX_ORDSETR_SOP ? 0 : 0xFF, tx_bytes_);
    });
  }

  void start_hard_reset() {
    if (!enabled()) return;
    const uint64_t duration = (kPreambleBits + kOrderedSetBits) * bit_ns();
    const uint64_t end = reserve_wire(duration) + duration;
    const int line = selected_line();
    trace_hard_reset(line, end - duration, bit_ns());
    sim_time_schedule_at(end, [this, line] {
      raise(UCPD_SR_HRSTSENT);
      if (peer_ != nullptr) peer_->ucpd_hard_reset(line);
    });
  }

  SimSignalId cc_signal(int line) const { return cc_signals_[line == 2 ? 1 : 0]; }

  // The sink's bytes go on the wire as the transmitter takes them, the CRC-32 and EOP
  // after the last; a byte that comes after its time on the wire leaves the packet
  // unfinished (the transmitter underruns and aborts).
  void trace_tx_byte(uint8_t value) {
    if (!tx_trace_) return;
    // A byte arriving after its bit time has passed drops the trace, leaving the drawn packet
    // without CRC or EOP.
    if (tx_trace_->next_bit_ns() < sim_time_now_ns()) {
      tx_trace_.reset();
      return;
    }
    if (tx_expected_ != 0) tx_trace_->byte(value);
    if (tx_bytes_.size() < tx_expected_) return;
    const uint32_t crc = sim_ucpd_crc32(tx_bytes_);
    // The CRC is drawn least significant byte first.
    for (int b = 0; b < 4; ++b) tx_trace_->byte(static_cast<uint8_t>(crc >> (8 * b)));
    tx_trace_->end_of_packet();
    tx_trace_.reset();
  }

  void trace_hard_reset(int line, uint64_t start, uint64_t bit) const {
    SimCcLineTrace trace(cc_signal(line), start, bit);
    trace.ordered_set(kSimPdOrderedSetHardReset);
    trace.end();
  }

  void disable() {
    // Clears every flag and resets the detectors to open, so lines are judged afresh when
    // re-enabled.
    sim_UCPD1.SR.latch = 0;
    tx_active_ = false;
    tx_trace_.reset();
    for (Detector& d : detectors_) {
      d.reported = kOpenState;
      sim_time_cancel(d.filter);
    }
  }

  void raise(uint32_t flags) {
    sim_UCPD1.SR.latch |= flags;
    update_irq();
  }

  void update_irq() {
    // This only ever sets the interrupt pending; it never clears it.
    if (sim_UCPD1.SR.latch & sim_UCPD1.IMR.latch & kStatusFlags) sim_irq_set_pending(UCPD1_IRQn);
  }

  SimUcpdPeer* peer_ = nullptr;
  std::array<Detector, 2> detectors_;
  bool tx_active_ = false;
  size_t tx_expected_ = 0;
  std::vector<uint8_t> tx_bytes_;
  std::optional<SimCcLineTrace> tx_trace_;
  uint64_t tx_start_ns_ = 0;  // of the sink's packet on the wire now or last
  std::array<SimSignalId, 2> cc_signals_{};
  // This holds the end of the last booked traffic plus the gap.
  uint64_t wire_free_at_ = 0;
  uint64_t peer_in_flight_until_ = 0;
};

UcpdModel& ucpd() {
  static UcpdModel model;
  return model;
}
// Forces construction at start-up rather than on the first call.
[[maybe_unused]] UcpdModel& g_ucpd = ucpd();

}  // namespace

void sim_ucpd_attach(SimUcpdPeer* peer) { ucpd().attach(peer); }
void sim_ucpd_cc_changed() { ucpd().look_at_lines(); }
uint64_t sim_ucpd_peer_send(int line, uint8_t ordered_set, const std::vector<uint8_t>& wire) {
  return ucpd().peer_send(line, ordered_set, wire);
}
uint64_t sim_ucpd_peer_send_hard_reset(int line) { return ucpd().peer_send_hard_reset(line); }
uint64_t sim_ucpd_sink_packet_start_ns() { return ucpd().sink_packet_start_ns(); }
// This uses the peer's fixed bit time, not the sink's configured rate.
uint64_t sim_ucpd_packet_ns(size_t bytes) { return UcpdModel::packet_bits(bytes) * kPeerBitNs; }

uint32_t sim_ucpd_crc32(const std::vector<uint8_t>& data) {
  // Bitwise reflected CRC-32: start at all ones, XOR in the polynomial whenever a 1 shifts out,
  // and invert at the end. 0U - (crc & 1U) is all ones or zero, which avoids a branch.
  uint32_t crc = 0xFFFFFFFFU;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}
