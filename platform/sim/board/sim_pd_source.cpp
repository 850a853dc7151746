/*
 * Models a USB Power Delivery source on the simulated UCPD line: it advertises Type-C current on
 * the CC lines, offers its capabilities once plugged, takes the sink's Request, moves VBUS to the
 * agreed voltage and answers with PS_RDY, and carries out soft and hard resets. Outgoing messages
 * wait in a queue and go out one at a time, each stamped with the transmit id, retried when no
 * GoodCRC arrives within tReceive, and followed by its acknowledged or failed callback. Received
 * messages are checked for their id sequence and for fitting answers, and each breach is reported
 * as a violation. After follow_usb_input, VBUS and the contract's current feed the USB input and
 * the sink's draw is checked against an allowance that lowers only after tSnkStdby. Every event
 * also adds a line to a text trace.
 */
#include "platform/sim/board/sim_pd_source.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/sim/board/sim_usb_input.h"
#include "platform/sim/sim_violation.h"

namespace {

constexpr uint64_t kCapsPeriodNs = 150 * kSimMillisecond;      // tTypeCSendSourceCap
constexpr int kCapsCount = 50;                                 // nCapsCount
constexpr uint64_t kReceiveNs = 1100 * kSimMicrosecond;        // tReceive
constexpr uint64_t kTransmitNs = 100 * kSimMicrosecond;        // GoodCRC turnaround
constexpr uint64_t kSenderResponseNs = 27 * kSimMillisecond;   // tSenderResponse
constexpr uint64_t kPsHardResetNs = 30 * kSimMillisecond;      // tPSHardReset
constexpr uint64_t kSrcRecoverNs = 800 * kSimMillisecond;      // tSafe0V and tSrcRecover
// Slew time per 50 mV of change, added to the configured transition time.
constexpr uint64_t kSlewNsPer50mV = kSimMillisecond;

constexpr uint64_t kSinkRequestNs = 100 * kSimMillisecond;      // tSinkRequest
constexpr uint64_t kSinkStandbyNs = 15 * kSimMillisecond;       // tSnkStdby
constexpr double kSinkStandbyMw = 2500;                         // pSnkStdby
// Indexed by the low two bits of config_.advertisement; index 0 allows no current at all.
constexpr uint32_t kAdvertisedMa[] = {0, 500, 1500, 3000};      // Type-C current by Rp
constexpr double kNoLimit = std::numeric_limits<double>::infinity();

// Control message types, as they appear in the header's low five bits with an object count of
// zero.
constexpr uint8_t kGoodCrc = 1, kAccept = 3, kReject = 4, kPing = 5, kPsRdy = 6, kWait = 12, kSoftReset = 13,
                  kNotSupported = 16;
// Data message types, told apart from control ones by a non-zero object count.
constexpr uint8_t kSourceCapabilities = 1, kRequest = 2;

const char* control_name(unsigned type) {
  // Indexed by control type; index 0 is empty, and types past the end give nullptr, which describe
  // replaces with a numbered name.
  static const char* const names[] = {nullptr,    "GoodCRC", "GotoMin",        "Accept",         "Reject",
                                      "Ping",     "PS_RDY",  "Get_Source_Cap", "Get_Sink_Cap",   "DR_Swap",
                                      "PR_Swap",  "VCONN_Swap", "Wait",        "Soft_Reset",     "Data_Reset",
                                      "Data_Reset_Complete", "Not_Supported"};
  return type < std::size(names) ? names[type] : nullptr;
}

const char* data_name(unsigned type) {
  switch (type) {
    case 1: return "Source_Capabilities";
    case 2: return "Request";
    case 3: return "BIST";
    case 4: return "Sink_Capabilities";
    case 15: return "Vendor_Defined";
    default: return nullptr;
  }
}

// Extracts bits high down to low inclusive; bits(0x1234, 7, 4) is 3.
uint32_t bits(uint32_t value, unsigned high, unsigned low) { return (value >> low) & ((1U << (high - low + 1)) - 1); }

std::string hex32(uint32_t value) {
  // Eight upper-case hex digits and the terminator fill the buffer exactly.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

}  // namespace

uint32_t sim_pd_fixed_pdo(uint32_t millivolts, uint32_t milliamps) {
  // Voltage in 50 mV units at bits 19..10, current in 10 mA units at 9..0, fixed-supply type 0
  // above; 5000 mV at 3000 mA gives 0x0001912C.
  return ((millivolts / 50) & 0x3FF) << 10 | ((milliamps / 10) & 0x3FF);
}

uint32_t sim_pd_pps_apdo(uint32_t min_millivolts, uint32_t max_millivolts, uint32_t milliamps) {
  // Type 3 at bits 31..30, maximum voltage in 100 mV units at 24..17, minimum at 15..8, current in
  // 50 mA units at 6..0; inputs are truncated to whole units, so 3300 mV gives 33.
  return 3U << 30 | ((max_millivolts / 100) & 0xFF) << 17 | ((min_millivolts / 100) & 0xFF) << 8 |
         ((milliamps / 50) & 0x7F);
}

// Writes pdos only when every item parses and there are at most seven; on failure it sets error
// and leaves pdos as it was.
bool sim_pd_parse_capabilities(const std::string& text, std::vector<uint32_t>& pdos, std::string& error) {
  std::vector<uint32_t> out;
  const auto number = [](const std::string& s, double& value) {
    char* end = nullptr;
    value = std::strtod(s.c_str(), &end);
    // The whole string must parse as a number in [0, 1000).
    return !s.empty() && *end == '\0' && value >= 0 && value < 1000;
  };
  // The loop runs once past the last comma, so an empty text or a trailing comma yields an empty
  // item, which fails.
  for (size_t at = 0; at <= text.size();) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    at = comma + 1;
    double a = 0, b = 0, amps = 0;
    const size_t v = item.find('V');
    const bool ends_in_amps = !item.empty() && item.back() == 'A' && v != std::string::npos;
    // 0x with one to eight hex digits is taken as the object itself, unchecked.
    if (item.rfind("0x", 0) == 0 && item.size() > 2 && item.size() <= 10 &&
        item.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
      out.push_back(static_cast<uint32_t>(std::strtoul(item.c_str() + 2, nullptr, 16)));
    } else if (ends_in_amps && item.rfind("PPS", 0) == 0 && item.find('-') < v &&
               number(item.substr(3, item.find('-') - 3), a) &&
               number(item.substr(item.find('-') + 1, v - item.find('-') - 1), b) &&
               number(item.substr(v + 1, item.size() - v - 2), amps) && a <= b) {
      out.push_back(sim_pd_pps_apdo(static_cast<uint32_t>(a * 1000 + 0.5), static_cast<uint32_t>(b * 1000 + 0.5),
                                    static_cast<uint32_t>(amps * 1000 + 0.5)));
    } else if (ends_in_amps && number(item.substr(0, v), a) && number(item.substr(v + 1, item.size() - v - 2), amps)) {
      out.push_back(sim_pd_fixed_pdo(static_cast<uint32_t>(a * 1000 + 0.5), static_cast<uint32_t>(amps * 1000 + 0.5)));
    } else {
      error = "'" + item + "' is not a capability (5V3A, PPS3.3-11V3A or 0x<object>)";
      return false;
    }
  }
  // Checked after parsing, so a malformed item is reported before an overlong list.
  if (out.size() > 7) {
    error = "a source offers at most 7 capabilities";
    return false;
  }
  pdos = out;
  return true;
}

SimPdSource::SimPdSource(SimPdSourceConfig config) : config_(std::move(config)) {
  // Without follow_usb_input no draw is checked, so the allowance starts unlimited.
  allowed_.milliamps = kNoLimit;
  sim_ucpd_attach(this);
}

// Unwatches only what follow_usb_input set up, whose ids stay 0 otherwise, and cancels every timer
// before leaving the UCPD slot.
SimPdSource::~SimPdSource() {
  if (usb_watch_ != 0) sim_usb_unwatch(usb_watch_);
  if (draw_watch_ != 0) sim_usb_unwatch(draw_watch_);
  cancel_all();
  sim_ucpd_attach(nullptr);
}

void SimPdSource::plug() {
  // Plugging twice does nothing; the CC change is announced before VBUS rises, and a pending
  // lowering is dropped so the Type-C allowance holds from the start.
  if (plugged_) return;
  plugged_ = true;
  note("PLUG CC" + std::to_string(config_.orientation));
  sim_ucpd_cc_changed();
  set_vbus(5000);
  reset_protocol();
  // From the first moment of VBUS the Type-C current holds.
  sim_time_cancel(lower_timer_);
  allowed_ = allowance();
  check_draw();
  caps_sent_ = 0;
  // A source without PD only advertises by Rp; otherwise its first capabilities go out after
  // tTypeCSendSourceCap.
  if (config_.speaks_pd) schedule(caps_timer_, kCapsPeriodNs, [this] { send_capabilities(); });
}

void SimPdSource::follow_usb_input() {
  // VBUS goes to the USB input with the contract's current, or the advertised one while there is
  // no contract, and only while plugged.
  on_vbus = [this](uint32_t millivolts) {
    const uint32_t milliamps = contract_position_ != 0 ? contract_ma_ : kAdvertisedMa[config_.advertisement & 3U];
    if (plugged_) sim_usb_set_input(millivolts, milliamps);
  };
  draw_watch_ = sim_usb_watch_draw([this](double milliamps) {
    draw_ma_ = milliamps;
    check_draw();
  });
  draw_ma_ = sim_usb_draw_ma();
  usb_watch_ = sim_usb_watch([this](bool plugged) {
    if (plugged) {
      plug();
    } else {
      unplug();
    }
  });
  // Plugs at once when the USB is already plugged, since no plug event will come.
  if (sim_usb_plugged()) plug();
}

// Drops the contract, the protocol and every timer, turns VBUS off and lifts the limit; clearing
// overdrawn_ lets the next over-draw be reported again.
void SimPdSource::unplug() {
  if (!plugged_) return;
  plugged_ = false;
  note("UNPLUG");
  cancel_all();
  reset_protocol();
  contract_position_ = 0;
  contract_mv_ = contract_ma_ = 0;
  set_vbus(0);
  allowed_ = Allowance{kNoLimit, ""};
  overdrawn_ = false;
  sim_ucpd_cc_changed();
}

uint8_t SimPdSource::ucpd_cc_state(int line) const {
  // The advertisement shows on the orientation's line, on both lines when both_lines is set, and
  // on neither while unplugged.
  return plugged_ && (line == config_.orientation || config_.both_lines) ? config_.advertisement : 0;
}

uint16_t SimPdSource::header(uint8_t type, uint8_t count, bool extended) const {
  // Type at bits 4..0, data role at bit 5, revision at 7..6, power role source at bit 8, id at
  // 11..9, object count at 14..12, extended at 15; Source_Capabilities with two objects, revision
  // 2 and id 0 gives 0x21A1.
  return static_cast<uint16_t>((type & 0x1F) | 1U << 5 | (config_.revision & 3U) << 6 | 1U << 8 | (tx_id_ & 7U) << 9 |
                               (count & 7U) << 12 | (extended ? 1U << 15 : 0U));
}

// The payload is the header, then each object little-endian; renumber makes transmit_current stamp
// the id current at sending time.
void SimPdSource::send_message(uint8_t type, const std::vector<uint32_t>& objects, bool extended) {
  std::vector<uint8_t> payload;
  Outgoing message;
  message.payload.push_back(0);  // header: written with the id at transmission
  message.payload.push_back(0);
  for (uint32_t object : objects) {
    for (int b = 0; b < 4; ++b) message.payload.push_back(static_cast<uint8_t>(object >> (8 * b)));
  }
  const uint16_t h = header(type, static_cast<uint8_t>(objects.size()), extended);
  message.payload[0] = static_cast<uint8_t>(h);
  message.payload[1] = static_cast<uint8_t>(h >> 8);
  message.renumber = true;
  queue(std::move(message));
}

// The bytes go out exactly as given, never renumbered; good_crc false has transmit_current flip
// the CRC's lowest bit.
void SimPdSource::send_raw(const std::vector<uint8_t>& payload, bool good_crc) {
  Outgoing message;
  message.payload = payload;
  message.good_crc = good_crc;
  queue(std::move(message));
}

// Signals Hard Reset on the wire and runs the supply's own hard-reset sequence; nothing happens
// unplugged or without PD.
void SimPdSource::send_hard_reset() {
  if (!plugged_ || !config_.speaks_pd) return;
  note("SRC Hard_Reset");
  sim_ucpd_peer_send_hard_reset(config_.orientation);
  hard_reset_supply();
}

void SimPdSource::ucpd_packet(int line, uint8_t ordered_set, const std::vector<uint8_t>& payload) {
  // Only SOP packets, ordered set 0, on the orientation's line with at least a two-byte header are
  // taken.
  if (!plugged_ || !config_.speaks_pd || line != config_.orientation || ordered_set != 0 || payload.size() < 2) return;
  const uint32_t h = payload[0] | payload[1] << 8;
  const uint8_t type = static_cast<uint8_t>(bits(h, 4, 0));
  const uint8_t id = static_cast<uint8_t>(bits(h, 11, 9));
  const unsigned count = bits(h, 14, 12);
  const bool extended = bits(h, 15, 15);
  note("SNK " + describe(payload));
  last_sink_revision_ = static_cast<int>(bits(h, 7, 6));
  // GoodCRCs repeat whenever the source repeats: only messages count.
  if (!(count == 0 && !extended && type == kGoodCrc)) {
    // A message equal to the previous one is a retry: the gap from that one's end to this one's
    // start is recorded.
    if (payload == last_sink_packet_) {
      sink_retry_gaps_ns_.push_back(sim_ucpd_sink_packet_start_ns() - last_sink_packet_end_ns_);
    }
    last_sink_packet_ = payload;
    last_sink_packet_end_ns_ = sim_time_now_ns();
  }
  if (!extended && count == 0 && type == kGoodCrc) {
    // A GoodCRC counts only while one is awaited and for the id in flight; ignore_goodcrc_ treats
    // a number of them as lost, so the timer retransmits.
    if (!awaiting_goodcrc_ || id != tx_id_) return;
    if (ignore_goodcrc_ > 0) {
      --ignore_goodcrc_;
      note("SRC (GoodCRC lost)");
      return;
    }
    sim_time_cancel(goodcrc_timer_);
    awaiting_goodcrc_ = false;
    // The id advances modulo 8 and the message leaves the queue before its callback runs, so the
    // callback may queue the next one.
    tx_id_ = (tx_id_ + 1) & 7;
    Outgoing done = std::move(outgoing_.front());
    outgoing_.erase(outgoing_.begin());
    const uint32_t sent = done.payload[0] | done.payload[1] << 8;
    // The control type the sink acknowledged, or -1 for data and extended messages, is what
    // check_sink_message judges answers against.
    last_acknowledged_type_ = bits(sent, 14, 12) == 0 && !bits(sent, 15, 15) ? static_cast<int>(bits(sent, 4, 0)) : -1;
    if (done.acknowledged) done.acknowledged();
    transmit_next();
    return;
  }
  // drop_goodcrc_ makes a message go unacknowledged and unhandled, as if it never arrived.
  if (drop_goodcrc_ > 0) {
    --drop_goodcrc_;
    note("SRC (no GoodCRC)");
    return;
  }
  // Every other message is acknowledged before it is handled, even one that is then reported.
  send_goodcrc(id);
  const bool control = !extended && count == 0;
  if (control && type == kSoftReset) {
    // The sink starts its protocol again: so does the source, then it offers anew.
    reset_protocol();
    // Soft_Reset is taken before the id checks since it resets the counters; its id becomes the
    // last one received, so the sink's next id follows it.
    last_rx_id_ = id;
    send_message(kAccept, {});
    // Capabilities start again only once the sink acknowledges the Accept.
    outgoing_.back().acknowledged = [this] {
      caps_sent_ = 0;
      schedule(caps_timer_, kCapsPeriodNs, [this] { send_capabilities(); });
    };
    return;
  }
  if (id == last_rx_id_) {
    // A retry of what was taken already; a retry is the same message.
    if (payload != last_rx_payload_) refuse("message id " + std::to_string(id) + " used again for another message");
    return;
  }
  // Any id other than the next one modulo 8 is reported, after 7 the next is 0, but the message is
  // still taken.
  if (last_rx_id_ >= 0 && id != ((last_rx_id_ + 1) & 7)) {
    refuse("message id " + std::to_string(id) + " where " + std::to_string((last_rx_id_ + 1) & 7) + " was next");
  }
  last_rx_id_ = id;
  last_rx_payload_ = payload;
  check_sink_message(type, id, count, extended, payload);
  // An Accept answering the source's Soft_Reset ends the response wait and restarts the
  // capabilities count.
  if (control && type == kAccept && awaiting_soft_reset_accept_) {
    awaiting_soft_reset_accept_ = false;
    sim_time_cancel(response_timer_);
    caps_sent_ = 0;
    schedule(caps_timer_, kCapsPeriodNs, [this] { send_capabilities(); });
  }
  if (!extended && count == 1 && type == kRequest && payload.size() >= 6) {
    // A Request's single object follows the header, read little-endian from bytes 2 to 5.
    on_request(payload[2] | payload[3] << 8 | payload[4] << 16 | static_cast<uint32_t>(payload[5]) << 24);
  }
}

// What the sink answers must fit what it answers: Ping, Accept, Reject, Wait and PS_RDY
// need no answer, and Soft_Reset needs Accept.
void SimPdSource::check_sink_message(uint8_t type, uint8_t, unsigned count, bool extended,
                                     const std::vector<uint8_t>&) {
  // last_acknowledged_type_ is -1 after a data message or a reset, which matches none of the types
  // checked.
  if (extended || count != 0 || (type != kNotSupported && type != kReject)) return;
  const int answered = last_acknowledged_type_;
  if (answered == kPing || answered == kAccept || answered == kReject || answered == kWait || answered == kPsRdy ||
      answered == kSoftReset) {
    refuse(std::string("answered ") + control_name(static_cast<unsigned>(answered)) + " with " + control_name(type));
  }
}

// Every violation goes to both the trace and sim_violation under one model name.
void SimPdSource::refuse(const std::string& text) {
  note("SRC (violation) " + text);
  sim_violation("usb-pd source", text);
}

SimPdSource::Allowance SimPdSource::allowance() const {
  Allowance allowed;
  // The contract sets the limit when there is one, else the Type-C advertisement does.
  if (contract_position_ != 0) {
    allowed = {static_cast<double>(contract_ma_),
               "the " + std::to_string(contract_ma_) + " mA of its " + std::to_string(contract_mv_) + " mV contract"};
  } else {
    const uint32_t milliamps = kAdvertisedMa[config_.advertisement & 3U];
    allowed = {static_cast<double>(milliamps), "the " + std::to_string(milliamps) + " mA of the Type-C advertisement"};
  }
  // At 5000 mV the 2500 mW standby bound allows 2500 x 1000 / 5000 = 500 mA; with VBUS off it sets
  // no bound.
  const double standby_ma = vbus_mv_ > 0 ? kSinkStandbyMw * 1000.0 / vbus_mv_ : kNoLimit;
  if (standby_ && standby_ma < allowed.milliamps) {
    allowed = {standby_ma, "the standby power of 2500 mW between Accept and PS_RDY"};
  }
  return allowed;
}

// A higher allowance holds at once; the sink comes down to a lower one within tSnkStdby.
void SimPdSource::update_allowance() {
  // Only a source that follows the USB draw, and only while plugged, keeps an allowance.
  if (draw_watch_ == 0 || !plugged_) return;
  const Allowance next = allowance();
  if (next.milliamps >= allowed_.milliamps) {
    sim_time_cancel(lower_timer_);
    allowed_ = next;
    check_draw();
    return;
  }
  // A lowering to the same value that is already pending keeps its first deadline instead of
  // restarting it.
  if (sim_time_is_scheduled(lower_timer_) && lowering_to_ == next.milliamps) return;
  lowering_to_ = next.milliamps;
  // next is captured by value, so the limit applied later is the one computed now.
  schedule(lower_timer_, kSinkStandbyNs, [this, next] {
    allowed_ = next;
    check_draw();
  });
}

void SimPdSource::check_draw() {
  if (draw_watch_ == 0 || !plugged_ || vbus_mv_ == 0) return;
  // The draw must exceed the limit by more than 0.5 mA, and a violation is reported only when it
  // goes from within the limit to over it, not again while it stays over.
  const bool over = draw_ma_ > allowed_.milliamps + 0.5;
  if (over && !overdrawn_) {
    char drawn[64];
    std::snprintf(drawn, sizeof drawn, "the sink draws %.0f mA at %u mV, above ", draw_ma_, vbus_mv_);
    refuse(drawn + allowed_.what);
  }
  overdrawn_ = over;
}

// Clears timers and the protocol, then sends Soft_Reset; once the sink acknowledges it, it has
// tSenderResponse to Accept, and both a missing Accept and an undelivered Soft_Reset lead to a
// Hard Reset.
void SimPdSource::send_soft_reset() {
  if (!plugged_ || !config_.speaks_pd) return;
  cancel_all();
  reset_protocol();
  send_message(kSoftReset, {});
  outgoing_.back().acknowledged = [this] {
    awaiting_soft_reset_accept_ = true;
    schedule(response_timer_, kSenderResponseNs, [this] {
      awaiting_soft_reset_accept_ = false;
      refuse("no Accept to Soft_Reset");
      send_hard_reset();
    });
  };
  outgoing_.back().failed = [this] { send_hard_reset(); };
}

void SimPdSource::send_ping() { send_message(kPing, {}); }

void SimPdSource::ucpd_hard_reset(int line) {
  // A Hard Reset from the sink resets the supply just as one the source sends does.
  if (!plugged_ || !config_.speaks_pd || line != config_.orientation) return;
  note("SNK Hard_Reset");
  hard_reset_supply();
}

void SimPdSource::queue(Outgoing message) {
  outgoing_.push_back(std::move(message));
  transmit_next();
}

void SimPdSource::transmit_next() {
  // While a GoodCRC is awaited a new message waits its turn; each message starts with zero
  // retries.
  if (awaiting_goodcrc_ || outgoing_.empty()) return;
  retries_ = 0;
  transmit_current();
}

void SimPdSource::transmit_current() {
  Outgoing& message = outgoing_.front();
  if (message.renumber) {
    // Writes tx_id_ into header bits 11..9, which are bits 3..1 of the second byte, so a retry
    // carries the same id.
    message.payload[1] = static_cast<uint8_t>((message.payload[1] & ~(7U << 1)) | (tx_id_ & 7U) << 1);
  }
  std::vector<uint8_t> wire = message.payload;
  // The CRC over the payload is appended little-endian.
  uint32_t crc = sim_ucpd_crc32(message.payload);
  if (!message.good_crc) crc ^= 1;
  for (int b = 0; b < 4; ++b) wire.push_back(static_cast<uint8_t>(crc >> (8 * b)));
  note("SRC " + describe(message.payload) + (retries_ > 0 ? " (retry)" : ""));
  const uint64_t end = sim_ucpd_peer_send(config_.orientation, 0, wire);
  awaiting_goodcrc_ = true;
  // The wait runs from the packet's end on the wire plus tReceive, so it lasts as long for any
  // packet size.
  schedule(goodcrc_timer_, end - sim_time_now_ns() + kReceiveNs, [this] { on_no_goodcrc(); });
}

void SimPdSource::on_no_goodcrc() {
  awaiting_goodcrc_ = false;
  // Revision field 2 or above allows two retries, else three: three or four transmissions in all.
  const int retries = config_.revision >= 2 ? 2 : 3;  // nRetryCount
  if (retries_ < retries) {
    ++retries_;
    transmit_current();
    return;
  }
  Outgoing failed = std::move(outgoing_.front());
  outgoing_.erase(outgoing_.begin());
  // A message given up on still uses its id, so the next one is numbered after it.
  tx_id_ = (tx_id_ + 1) & 7;
  // The failed callback runs, or else the loss goes to the trace; then the next queued message
  // goes out.
  if (failed.failed) {
    failed.failed();
  } else {
    note("SRC (no GoodCRC)");
  }
  transmit_next();
}

// The GoodCRC echoes the received id after a 100 us turnaround; scheduling another in that time
// replaces the one pending.
void SimPdSource::send_goodcrc(uint8_t msg_id) {
  const uint16_t h = static_cast<uint16_t>(kGoodCrc | 1U << 5 | (config_.revision & 3U) << 6 | 1U << 8 | msg_id << 9);
  std::vector<uint8_t> payload = {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
  schedule(goodcrc_reply_, kTransmitNs, [this, payload] {
    std::vector<uint8_t> wire = payload;
    const uint32_t crc = sim_ucpd_crc32(payload);
    for (int b = 0; b < 4; ++b) wire.push_back(static_cast<uint8_t>(crc >> (8 * b)));
    note("SRC " + describe(payload));
    sim_ucpd_peer_send(config_.orientation, 0, wire);
  });
}

void SimPdSource::send_capabilities() {
  // Each attempt counts; an acknowledged offer clears the count and gives the sink tSenderResponse
  // to Request, else a Hard Reset follows.
  ++caps_sent_;
  std::vector<uint8_t> payload;
  send_message(kSourceCapabilities, config_.capabilities);
  Outgoing& caps = outgoing_.back();
  caps.acknowledged = [this] {
    caps_sent_ = 0;
    schedule(response_timer_, kSenderResponseNs, [this] {
      note("SRC (no Request)");
      send_hard_reset();
    });
  };
  caps.failed = [this] {
    // An unacknowledged offer is tried again every tTypeCSendSourceCap, nCapsCount attempts in
    // all, before the partner is taken as no PD sink.
    if (caps_sent_ < kCapsCount) {
      schedule(caps_timer_, kCapsPeriodNs, [this] { send_capabilities(); });
    } else {
      note("SRC (no PD sink)");
    }
  };
}

void SimPdSource::on_request(uint32_t object) {
  // A Request during a supply transition is reported and answered with a Hard Reset.
  if (in_transition_) {
    refuse("Request while the supply is in transition");
    send_hard_reset();
    return;
  }
  // After an acknowledged Wait the sink must hold off tSinkRequest; a sooner Request is reported,
  // then handled as usual.
  if (wait_sent_ && sim_time_now_ns() - wait_sent_ns_ < kSinkRequestNs) {
    refuse("Request again " + std::to_string((sim_time_now_ns() - wait_sent_ns_) / kSimMillisecond) +
           " ms after Wait, sooner than tSinkRequest");
  }
  wait_sent_ = false;
  // Any Request ends the wait for one after capabilities.
  sim_time_cancel(response_timer_);
  // The test counters are checked in this order: ignore, Wait, Reject.
  if (ignore_requests_ > 0) {
    --ignore_requests_;
    note("SRC (Request ignored)");
    return;
  }
  if (wait_requests_ > 0 || reject_requests_ > 0) {
    const bool wait = wait_requests_ > 0;
    --(wait ? wait_requests_ : reject_requests_);
    // The answer goes out after config_.accept_ns; only an acknowledged Wait starts the
    // tSinkRequest clock.
    schedule(step_timer_, config_.accept_ns, [this, wait] {
      send_message(wait ? kWait : kReject, {});
      if (wait) {
        outgoing_.back().acknowledged = [this] {
          wait_sent_ = true;
          wait_sent_ns_ = sim_time_now_ns();
        };
      }
    });
    return;
  }
  // The object position counts from 1 into the capabilities; 0 or one past the end is invalid.
  const uint32_t position = bits(object, 31, 28);
  bool valid = position >= 1 && position <= config_.capabilities.size();
  uint32_t millivolts = 0, milliamps = 0;
  bool pps = false;
  if (valid) {
    const uint32_t pdo = config_.capabilities[position - 1];
    // Fixed PDO: the operating current at bits 19..10 and the maximum at 9..0, both in 10 mA
    // units, must not exceed the PDO's; 0x1004B12C asks position 1 for 3000 mA at both.
    if (bits(pdo, 31, 30) == 0) {
      millivolts = bits(pdo, 19, 10) * 50;
      milliamps = bits(object, 19, 10) * 10;
      valid = milliamps <= bits(pdo, 9, 0) * 10 && bits(object, 9, 0) * 10 <= bits(pdo, 9, 0) * 10;
    } else if (bits(pdo, 31, 30) == 3 && bits(pdo, 29, 28) == 0) {
      pps = true;
      millivolts = bits(object, 20, 9) * 20;
      milliamps = bits(object, 6, 0) * 50;
      valid = millivolts >= bits(pdo, 15, 8) * 100 && millivolts <= bits(pdo, 24, 17) * 100 &&
              milliamps <= bits(pdo, 6, 0) * 50;
    } else {
      // Any other supply type is rejected.
      valid = false;
    }
  }
  if (!valid) {
    schedule(step_timer_, config_.accept_ns, [this] { send_message(kReject, {}); });
    return;
  }
  schedule(step_timer_, config_.accept_ns, [this, position, millivolts, milliamps, pps] {
    send_message(kAccept, {});
    Outgoing& accept = outgoing_.back();
    // An undelivered Accept leads to a Hard Reset.
    accept.failed = [this] { send_hard_reset(); };
    accept.acknowledged = [this, position, millivolts, milliamps, pps] {
      // From the acknowledged Accept the supply is in transition, so another Request is a
      // violation until PS_RDY.
      in_transition_ = true;
      // A PPS request within the PPS contract's range changes the supply in small steps
      // under the source's current limit: the sink need not go to standby.
      standby_ = !(pps && contract_pps_ && static_cast<int>(position) == contract_position_);
      update_allowance();
      // withhold_ps_rdy_ leaves the transition unfinished: no PS_RDY, and the supply stays in
      // transition.
      if (withhold_ps_rdy_ > 0) {
        --withhold_ps_rdy_;
        note("SRC (no PS_RDY)");
        return;
      }
      const uint32_t change = millivolts > vbus_mv_ ? millivolts - vbus_mv_ : vbus_mv_ - millivolts;
      // The configured base time plus 1 ms per whole 50 mV of change: going from 5000 to 9000 mV
      // adds 80 ms.
      const uint64_t transition = config_.transition_ns + change / 50 * kSlewNsPer50mV;
      schedule(step_timer_, transition, [this, position, millivolts, milliamps, pps] {
        // The contract takes effect only at the end of the transition: VBUS is set, the allowance
        // is recomputed, then PS_RDY goes out.
        contract_position_ = static_cast<int>(position);
        contract_mv_ = millivolts;
        contract_ma_ = milliamps;
        contract_pps_ = pps;
        in_transition_ = standby_ = false;
        set_vbus(millivolts);
        update_allowance();
        send_message(kPsRdy, {});
        outgoing_.back().failed = [this] { send_hard_reset(); };
        if (pps) {
          // A PPS contract must be followed by a new Request within config_.pps_timeout_ns, else a
          // Hard Reset; each PPS PS_RDY restarts the timer, and a fixed contract cancels it.
          schedule(pps_timer_, config_.pps_timeout_ns, [this] {
            note("SRC (PPS request missing)");
            send_hard_reset();
          });
        } else {
          sim_time_cancel(pps_timer_);
        }
      });
    };
  });
}

// Clears ids, the queue and the message timers, but keeps the contract and VBUS and leaves the
// capabilities, PPS, reset and lowering timers as they are; the allowance is recomputed because
// standby ends.
void SimPdSource::reset_protocol() {
  tx_id_ = 0;
  last_rx_id_ = -1;
  last_rx_payload_.clear();
  last_acknowledged_type_ = -1;
  awaiting_soft_reset_accept_ = false;
  in_transition_ = standby_ = false;
  wait_sent_ = false;
  awaiting_goodcrc_ = false;
  outgoing_.clear();
  retries_ = 0;
  sim_time_cancel(goodcrc_timer_);
  sim_time_cancel(goodcrc_reply_);
  sim_time_cancel(response_timer_);
  sim_time_cancel(step_timer_);
  update_allowance();
}

// Drops the contract at once; VBUS goes off after tPSHardReset, returns to 5000 mV after
// tSrcRecover, and capabilities follow tTypeCSendSourceCap later: 30 + 800 + 150 = 980 ms in all.
void SimPdSource::hard_reset_supply() {
  cancel_all();
  reset_protocol();
  contract_position_ = 0;
  contract_mv_ = contract_ma_ = 0;
  contract_pps_ = false;
  update_allowance();
  schedule(reset_timer_, kPsHardResetNs, [this] {
    set_vbus(0);
    schedule(reset_timer_, kSrcRecoverNs, [this] {
      set_vbus(5000);
      caps_sent_ = 0;
      schedule(caps_timer_, kCapsPeriodNs, [this] { send_capabilities(); });
    });
  });
}

void SimPdSource::set_vbus(uint32_t millivolts) {
  // Only a change is traced and passed on; the allowance follows because the standby bound depends
  // on the voltage.
  if (millivolts == vbus_mv_) return;
  vbus_mv_ = millivolts;
  note("VBUS " + std::to_string(millivolts));
  if (on_vbus) on_vbus(millivolts);
  update_allowance();
}

void SimPdSource::schedule(SimEventId& id, uint64_t delay, std::function<void()> what) {
  // Each slot holds at most one event: scheduling cancels what it held.
  sim_time_cancel(id);
  id = sim_time_schedule_in(delay, std::move(what));
}

// The queue and ids are left to reset_protocol.
void SimPdSource::cancel_all() {
  for (SimEventId* id : {&caps_timer_, &response_timer_, &goodcrc_timer_, &goodcrc_reply_, &step_timer_, &pps_timer_,
                         &reset_timer_, &lower_timer_}) {
    sim_time_cancel(*id);
  }
}

void SimPdSource::note(const std::string& line) { trace_ += line + "\n"; }

// Renders the name, or Extended_, Control_ or Data_ with the number, then the id and each whole
// 32-bit object in hex; leftover bytes are skipped, so a GoodCRC with id 3 reads GoodCRC 3.
std::string SimPdSource::describe(const std::vector<uint8_t>& payload) const {
  const uint32_t h = payload[0] | payload[1] << 8;
  const unsigned type = bits(h, 4, 0), count = bits(h, 14, 12);
  const char* name = bits(h, 15, 15) ? nullptr : count == 0 ? control_name(type) : data_name(type);
  // Appended piece by piece: GCC 12's -O3 warns falsely (-Wrestrict) on a literal
  // added to a temporary string.
  std::string text;
  if (name != nullptr) {
    text = name;
  } else {
    text = bits(h, 15, 15) ? "Extended_" : count == 0 ? "Control_" : "Data_";
    text += std::to_string(type);
  }
  text += ' ';
  text += std::to_string(bits(h, 11, 9));
  for (size_t at = 2; at + 4 <= payload.size(); at += 4) {
    text += ' ';
    text += hex32(payload[at] | payload[at + 1] << 8 | payload[at + 2] << 16 |
                  static_cast<uint32_t>(payload[at + 3]) << 24);
  }
  return text;
}
