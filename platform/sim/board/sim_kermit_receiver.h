// A Kermit receiver, as the 917 co-processor's boot loader runs one: long packets,
// block check 1, control prefixing (eighth-bit prefixing when the sender asks for it).
// It checks every packet's block checks and answers a bad one with a NAK, acknowledges
// a repeated packet again, and keeps the file it received.
//
// Bytes from the sender go in with feed(); the receiver's packets come out through
// `send`. It is independent of the simulated board, so a host program can put it on
// a pseudo-terminal in front of a real Kermit sender.
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_KERMIT_RECEIVER_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_KERMIT_RECEIVER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SimKermitReceiver {
 public:
  enum class State { WaitInit, WaitFile, WaitData, Done, Failed };

  struct Options {
    uint32_t max_ext_packet_length = 9024;  // what the answer to send-init offers
    int nak_data_packet = 0;                // NAK the N-th data packet (from 1) once; 0: never
  };

  explicit SimKermitReceiver(const Options& options) : options_(options) {}
  SimKermitReceiver() : SimKermitReceiver(Options{}) {}

  std::function<void(const std::string& bytes)> send;

  void feed(uint8_t byte);
  State state() const { return state_; }
  const std::string& file_name() const { return file_name_; }
  const std::string& data() const { return data_; }
  // Packets answered with a NAK (bad checks, the requested one), and why.
  const std::vector<std::string>& rejected() const { return rejected_; }
  int data_packets() const { return data_packets_; }

 private:
  enum class Field { Mark, Len, Seq, Type, LenX1, LenX2, HCheck, Data, Check };

  void on_packet();
  void reply(char type, int seq, const std::string& data = {});
  void nak(const std::string& why);
  std::string send_init_answer();
  void take_send_init(const std::string& fields);
  bool decode(const std::string& in, std::string& out) const;

  Options options_;
  State state_ = State::WaitInit;
  Field field_ = Field::Mark;
  std::string header_;  // LEN ... (HCHECK) as received, for the checks
  int seq_ = 0;
  char type_ = 0;
  size_t expected_ = 0;  // data bytes of the packet being received
  std::string packet_data_;
  uint8_t check_ = 0;

  int next_seq_ = 0;
  std::string last_reply_;
  bool long_packets_ = false;
  char qctl_ = '#';
  char qbin_ = 0;  // eighth-bit prefix, 0: none
  bool nak_done_ = false;
  int data_packets_ = 0;
  std::string file_name_;
  std::string data_;
  std::vector<std::string> rejected_;
};

#endif
