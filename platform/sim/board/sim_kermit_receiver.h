// A Kermit receiver, as the 917 co-processor's boot loader runs one: long packets,
// block check 1, control prefixing (eighth-bit prefixing when the sender asks for it).
// It checks every packet's block checks and answers a bad one with a NAK, acknowledges
// a repeated packet again, and keeps the file it received.
//
// It is as strict as a real receiver about what the sender may do, and answers every
// broken rule with a NAK and a violation (sim_violation.h) naming the rule: a length
// field that is not printable or longer than it advertised (normal packets against its
// MAXL, extended ones against its MAXLX), an extended packet when long packets were not
// agreed, a control byte in a packet's data without its prefix, a packet out of order
// (S, F, D..., Z, then F or B) or with a sequence number other than the next or the
// last one, and silence longer than the time-out the sender asked for. After too many
// NAKs in a row it gives up with an error packet, as real receivers do.
//
// Bytes from the sender go in with feed(); the receiver's packets come out through
// `send`. It is independent of the simulated board, so a host program can put it on
// a pseudo-terminal in front of a real Kermit sender; the owner keeps the time and
// calls silence() when the sender has been quiet for timeout_ns().
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_KERMIT_RECEIVER_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_KERMIT_RECEIVER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SimKermitReceiver {
 public:
  // WaitNextFile: after an end of file, another file header or the break.
  enum class State { WaitInit, WaitFile, WaitData, WaitNextFile, Done, Failed };

  struct Options {
    uint32_t max_packet_length = 94;        // MAXL it advertises: a normal packet's LEN
    uint32_t max_ext_packet_length = 9024;  // MAXLX it advertises: an extended packet's LENX
    bool long_packets = true;               // it offers long packets when the sender asks
    int nak_data_packet = 0;                // NAK the N-th data packet (from 1) once; 0: never
    int retry_limit = 10;                   // NAKs in a row before it gives up
    std::string model = "kermit receiver";  // who reports the violations
  };

  explicit SimKermitReceiver(const Options& options) : options_(options) {}
  SimKermitReceiver() : SimKermitReceiver(Options{}) {}

  std::function<void(const std::string& bytes)> send;

  void feed(uint8_t byte);
  // The sender has said nothing for timeout_ns() since its last byte or our last answer.
  void silence();
  // The time-out the sender asked for in its send-init packet (0: none yet, or none asked).
  uint64_t timeout_ns() const;
  // Whether a packet from the sender is due (the transfer is under way).
  bool waiting() const { return state_ != State::WaitInit && state_ != State::Done && state_ != State::Failed; }

  State state() const { return state_; }
  const std::string& file_name() const { return file_name_; }
  const std::string& data() const { return data_; }
  // Packets answered with a NAK (bad checks, broken rules, the requested one), and why.
  const std::vector<std::string>& rejected() const { return rejected_; }
  // The rules the sender broke, each also reported with sim_violation().
  const std::vector<std::string>& violations() const { return violations_; }
  int data_packets() const { return data_packets_; }

 private:
  enum class Field { Mark, Len, Seq, Type, LenX1, LenX2, HCheck, Data, Check };

  void on_packet();
  void reply(char type, int seq, const std::string& data = {});
  void nak(const std::string& why);
  // A broken rule: reported, the packet dropped and NAKed.
  void refuse(const std::string& rule);
  std::string bare_control(uint8_t byte) const;
  std::string send_init_answer();
  void take_send_init(const std::string& fields);
  bool decode(const std::string& in, std::string& out) const;
  bool expects(char type) const;

  Options options_;
  State state_ = State::WaitInit;
  Field field_ = Field::Mark;
  std::string header_;  // LEN ... (HCHECK) as received, for the checks
  int seq_ = 0;
  char type_ = 0;
  size_t expected_ = 0;  // data bytes of the packet being received
  std::string packet_data_;
  int unprefixed_ = -1;  // the first control byte of the packet's data sent bare, or -1

  int next_seq_ = 0;
  std::string last_reply_;
  bool long_packets_ = false;
  int timeout_seconds_ = 0;
  char qctl_ = '#';
  char qbin_ = 0;  // eighth-bit prefix, 0: none
  bool nak_done_ = false;
  int naks_in_a_row_ = 0;
  int data_packets_ = 0;
  std::string file_name_;
  std::string data_;
  std::vector<std::string> rejected_;
  std::vector<std::string> violations_;
};

#endif
