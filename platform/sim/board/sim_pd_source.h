// A USB Power Delivery source (a charger) on the USB-C port of the simulated board.
//
// Type-C: once plugged, it advertises its current (default USB, 1.5 A or 3 A) on CC1,
// or on CC2 when the plug is flipped, and puts 5 V on VBUS.
//
// Power Delivery (when it speaks it): real framing on the UCPD model's wire (header,
// objects, CRC-32), message ids, GoodCRC both ways and retries when its own message gets
// no GoodCRC within tReceive (two retries for revision 3.0, three for 2.0). It offers
// its capabilities (fixed and PPS objects, or any raw objects) every 150 ms until a sink
// acknowledges them (at most 50 times), expects a Request within tSenderResponse,
// answers with Accept (or Reject for a request it cannot meet) and, after the supply's
// transition time, moves VBUS and sends PS_RDY. A PPS contract must be renewed by a
// Request within 15 s, else it sends Hard Reset. A hard reset, sent or received, takes
// VBUS to 0 V and back to 5 V (tPSHardReset, tSrcRecover) before the capabilities
// come again.
//
// It also sends Soft_Reset (and expects Accept within tSenderResponse) and Ping, answers
// requests with Wait or Reject on request, and can ignore the sink's GoodCRC so that it
// repeats its own message with the same id. It is as strict as a source: the sink's
// protocol faults are reported as violations (sim_violation.h): a message id used again
// for another message or skipped, Not_Supported or Reject in answer to a message that
// needs no answer (Ping, Accept, Reject, Wait, PS_RDY) or to Soft_Reset, no Accept to
// Soft_Reset, a Request sooner than tSinkRequest after Wait, and a Request while the
// supply is in transition (which a source also answers with Hard Reset).
//
// As the charger on the USB cable (follow_usb_input) it sees the current the device
// draws from VBUS (sim_usb_input.h) and flags a draw above what the sink may take: its
// contract's current, the Type-C advertisement's without a contract (also after a hard
// reset), and the standby power pSnkStdby (2.5 W) between Accept and PS_RDY (but for a
// new request within the PPS contract's range). A sink gets tSnkStdby (15 ms) to come
// down to a lower allowance.
//
// What happened on the wire is kept as lines of text for tests (trace()):
//   "SRC Source_Capabilities 0 0001912C 0002D0C8"   sender, message, id, objects
//   "SNK GoodCRC 0"   "SNK Request 0 1304B12C"   "SNK Hard_Reset"   "VBUS 9000"
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_PD_SOURCE_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_PD_SOURCE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/wiring/sim_cc_line.h"
#include "platform/sim/sim_harness.h"
#include "platform/sim/sim_time.h"

// Source power data objects.
uint32_t sim_pd_fixed_pdo(uint32_t millivolts, uint32_t milliamps);
uint32_t sim_pd_pps_apdo(uint32_t min_millivolts, uint32_t max_millivolts, uint32_t milliamps);

// A capability list written as text, e.g. "5V3A,9V2A,PPS3.3-11V3A" (fixed supplies as
// <volts>V<amps>A, PPS ranges as PPS<min>-<max>V<amps>A, raw objects as 0x<hex>).
// False, with the reason in `error`, when the text is not such a list or has more than
// seven objects.
bool sim_pd_parse_capabilities(const std::string& text, std::vector<uint32_t>& pdos, std::string& error);

struct SimPdSourceConfig {
  int orientation = 1;      // the CC line of the plug: 1, or 2 when flipped
  bool both_lines = false;  // a broken cable or adapter: the advertisement on both lines
  uint8_t advertisement = 3; // Type-C current: 1 default USB, 2 1.5 A, 3 3 A
  bool speaks_pd = true;    // false: a Type-C source that never answers PD
  uint8_t revision = 2;     // in its headers: 1 revision 2.0, 2 revision 3.0
  std::vector<uint32_t> capabilities = {sim_pd_fixed_pdo(5000, 3000), sim_pd_fixed_pdo(9000, 2000)};
  uint64_t accept_ns = 5 * kSimMillisecond;         // Request to Accept
  uint64_t transition_ns = 30 * kSimMillisecond;    // Accept to PS_RDY, plus 1 ms per 50 mV of change
  uint64_t pps_timeout_ns = 15 * kSimSecond;        // a PPS contract without a new Request ends here
};

class SimPdSource : public SimUcpdPeer {
 public:
  explicit SimPdSource(SimPdSourceConfig config = {});
  ~SimPdSource() override;

  // Plug into the board's USB-C port, or pull the plug.
  void plug();
  void unplug();
  // Be the charger on the board's USB cable (sim_usb_input.h) from now on: plugged and
  // pulled with it, and its VBUS and current (the contract's, or the Type-C
  // advertisement's) are the cable's input.
  void follow_usb_input();
  bool plugged() const { return plugged_; }

  // VBUS in mV whenever it changes (the charger's input).
  std::function<void(uint32_t millivolts)> on_vbus;
  uint32_t vbus_mv() const { return vbus_mv_; }

  // The contract: position of the accepted object (0 none), voltage and current.
  int contract_position() const { return contract_position_; }
  uint32_t contract_mv() const { return contract_mv_; }
  uint32_t contract_ma() const { return contract_ma_; }
  // Between the sink's GoodCRC to Accept and PS_RDY.
  bool in_transition() const { return in_transition_; }

  // Fault injection: the next `count` messages from the sink get no GoodCRC.
  void drop_goodcrc(int count) { drop_goodcrc_ = count; }
  // The sink's next `count` GoodCRCs are lost: the source repeats its message, same id.
  void ignore_goodcrc(int count) { ignore_goodcrc_ = count; }
  // The next `count` Requests are answered with Wait, or with Reject.
  void wait_requests(int count) { wait_requests_ = count; }
  void reject_requests(int count) { reject_requests_ = count; }
  // The next `count` Requests get no answer at all; the next `count` Accepts no PS_RDY.
  void ignore_requests(int count) { ignore_requests_ = count; }
  void withhold_ps_rdy(int count) { withhold_ps_rdy_ = count; }
  // Soft_Reset (ids start again; Accept expected, then the capabilities anew), Ping.
  void send_soft_reset();
  void send_ping();
  // The source sends Hard Reset signalling and resets itself.
  void send_hard_reset();
  // A message of this source's roles and revision with the next message id.
  void send_message(uint8_t type, const std::vector<uint32_t>& objects, bool extended = false);
  // Any payload (header and objects as bytes) with a right or wrong CRC; the header's
  // message id is taken as given.
  void send_raw(const std::vector<uint8_t>& payload, bool good_crc = true);
  // The header this source would send now (next id) for `type` with `count` objects.
  uint16_t header(uint8_t type, uint8_t count, bool extended = false) const;

  std::string trace() const { return trace_; }
  // For each message the sink sent again (the same bytes as its packet before), the time
  // from the end of that packet to the start of the repeat: tReceive, then up to tRetry.
  const std::vector<uint64_t>& sink_retry_gaps_ns() const { return sink_retry_gaps_ns_; }
  // Revision field of the last message the sink sent (-1: none yet).
  int last_sink_revision() const { return last_sink_revision_; }
  SimPdSourceConfig& config() { return config_; }

  // SimUcpdPeer
  uint8_t ucpd_cc_state(int line) const override;
  void ucpd_packet(int line, uint8_t ordered_set, const std::vector<uint8_t>& payload) override;
  void ucpd_hard_reset(int line) override;

 private:
  struct Outgoing {
    std::vector<uint8_t> payload;
    bool good_crc = true;
    bool renumber = false;               // the header takes the id current at transmission
    std::function<void()> acknowledged;  // after its GoodCRC
    std::function<void()> failed;        // no GoodCRC after the retries
  };

  void queue(Outgoing message);
  void transmit_next();
  void transmit_current();
  void on_no_goodcrc();
  void send_goodcrc(uint8_t msg_id);
  void send_capabilities();
  void on_request(uint32_t object);
  void reset_protocol();
  void hard_reset_supply();
  void set_vbus(uint32_t millivolts);
  void schedule(SimEventId& id, uint64_t delay, std::function<void()> what);
  void cancel_all();
  void note(const std::string& line);
  std::string describe(const std::vector<uint8_t>& payload) const;

  SimPdSourceConfig config_;
  bool plugged_ = false;
  uint32_t vbus_mv_ = 0;
  uint8_t tx_id_ = 0;
  int last_rx_id_ = -1;
  int drop_goodcrc_ = 0;
  int last_sink_revision_ = -1;
  int ignore_goodcrc_ = 0;
  int wait_requests_ = 0;
  int reject_requests_ = 0;
  int ignore_requests_ = 0;
  int withhold_ps_rdy_ = 0;
  std::vector<uint8_t> last_rx_payload_;
  std::vector<uint8_t> last_sink_packet_;   // whatever the sink sent last, and when it ended
  uint64_t last_sink_packet_end_ns_ = 0;
  std::vector<uint64_t> sink_retry_gaps_ns_;
  int last_acknowledged_type_ = -1;  // the source's last control message the sink took
  bool awaiting_soft_reset_accept_ = false;
  bool in_transition_ = false;       // between Accept and PS_RDY
  bool standby_ = false;             // and the sink is to take no more than pSnkStdby
  uint64_t wait_sent_ns_ = 0;
  bool wait_sent_ = false;
  void check_sink_message(uint8_t type, uint8_t id, unsigned count, bool extended,
                          const std::vector<uint8_t>& payload);
  void refuse(const std::string& text);
  // What the sink may draw from VBUS now, and in which terms to say so.
  struct Allowance {
    double milliamps = 0;
    std::string what;
  };
  Allowance allowance() const;
  void update_allowance();
  void check_draw();
  int draw_watch_ = 0;
  double draw_ma_ = 0;
  Allowance allowed_;
  double lowering_to_ = 0;  // the allowance that holds when lower_timer_ fires
  bool overdrawn_ = false;
  int usb_watch_ = 0;
  int caps_sent_ = 0;
  int retries_ = 0;
  bool awaiting_goodcrc_ = false;
  std::vector<Outgoing> outgoing_;
  int contract_position_ = 0;
  uint32_t contract_mv_ = 0;
  uint32_t contract_ma_ = 0;
  bool contract_pps_ = false;
  SimEventId caps_timer_, response_timer_, goodcrc_timer_, goodcrc_reply_, step_timer_, pps_timer_, reset_timer_,
      lower_timer_;
  std::string trace_;
};

#endif
