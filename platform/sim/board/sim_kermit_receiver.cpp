/*
 * A Kermit file receiver driven one byte at a time. feed() walks each packet through its fields:
 * length, sequence, type, optional extended length and header check, data and block check. A
 * checked packet goes to on_packet, which enforces the sequence and the S, F, D..., Z, B order,
 * decodes prefixed data and collects the file name and contents. Replies leave through `send`.
 * Broken protocol rules are recorded, reported through sim_violation and NAKed, and too many NAKs
 * in a row end the transfer.
 */
#include "platform/sim/board/sim_kermit_receiver.h"

#include <cstdio>

#include "platform/sim/sim_violation.h"

namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEol = 0x0D;
constexpr uint64_t kSecondNs = 1000000000;

// Printable encoding offset by 32; ctl flips bit 6, so ctl(0x0D) is 'M'.
char tochar(int x) { return static_cast<char>(x + 32); }
int unchar(uint8_t x) { return static_cast<int>(x) - 32; }
uint8_t ctl(uint8_t x) { return x ^ 64U; }

// Type 1 check: for a sum of 200, the two bits above bit 5 (3) are added to give 203, whose low
// six bits are 11, so the check is '+'.
char block_check(const std::string& bytes) {
  uint32_t s = 0;
  for (char c : bytes) s += static_cast<uint8_t>(c);
  return tochar(static_cast<int>((s + ((s >> 6) & 3U)) & 63U));
}

// A prefix character the protocol allows for eighth-bit quoting.
bool is_prefix(char c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

// Every field of a packet's header is a printable character.
bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// What a receiver never takes bare inside a packet: C0 controls, DEL and C1 controls.
bool is_control(uint8_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

std::string hex(uint8_t c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", c);
  return text;
}

}  // namespace

void SimKermitReceiver::feed(uint8_t byte) {
  // In Field::Mark, every byte but a mark is ignored until the next packet.
  if (byte == kMark) {
    // A mark always starts a packet; inside a packet's data it is a control byte the
    // sender failed to prefix, and that packet is lost.
    if (field_ == Field::Data) refuse(bare_control(byte));
    header_.clear();
    packet_data_.clear();
    unprefixed_ = -1;
    field_ = Field::Len;
    return;
  }
  const char c = static_cast<char>(byte);
  switch (field_) {
    case Field::Mark: return;
    case Field::Len: {
      // Set to Mark before any check, so every early return drops the packet.
      field_ = Field::Mark;
      if (!printable(byte)) return refuse("length byte " + hex(byte) + " not printable");
      header_ += c;
      const int n = unchar(byte);
      // LEN counts SEQ, TYPE, the data and CHECK, so the data is n - 3 bytes: '(' gives n = 8 and
      // 5 data bytes. Zero marks an extended header.
      if (n == 1 || n == 2) return refuse("length " + std::to_string(n) + " leaves no room for SEQ, TYPE and CHECK");
      if (n == 0 && !long_packets_) return refuse("extended-length packet, long packets not agreed");
      if (n > static_cast<int>(options_.max_packet_length)) {
        return refuse("length " + std::to_string(n) + " over the advertised " +
                      std::to_string(options_.max_packet_length));
      }
      expected_ = n == 0 ? 0 : static_cast<size_t>(n - 3);
      field_ = Field::Seq;
      return;
    }
    case Field::Seq:
      field_ = Field::Mark;
      if (!printable(byte) || unchar(byte) > 63) return refuse("sequence byte " + hex(byte) + " out of range");
      header_ += c;
      seq_ = unchar(byte);
      field_ = Field::Type;
      return;
    case Field::Type:
      header_ += c;
      type_ = c;
      // A LEN of tochar(0), a space, means the extended length follows.
      field_ = header_[0] == tochar(0) ? Field::LenX1 : expected_ > 0 ? Field::Data : Field::Check;
      return;
    case Field::LenX1:
    case Field::LenX2: {
      const bool first = field_ == Field::LenX1;
      field_ = Field::Mark;
      if (!printable(byte)) return refuse("extended length byte " + hex(byte) + " not printable");
      header_ += c;
      if (first) {
        field_ = Field::LenX2;
        return;
      }
      // header_[3] is LENX1. The count includes CHECK, so '!' and '%' give 1 x 95 + 5 = 100 and 99
      // data bytes.
      const int counted = unchar(static_cast<uint8_t>(header_[3])) * 95 + unchar(byte);
      if (counted < 1) return refuse("extended length 0 leaves no room for CHECK");
      if (counted > static_cast<int>(options_.max_ext_packet_length)) {
        return refuse("extended length " + std::to_string(counted) + " over the advertised " +
                      std::to_string(options_.max_ext_packet_length));
      }
      expected_ = static_cast<size_t>(counted - 1);
      field_ = Field::HCheck;
      return;
    }
    case Field::HCheck:
      // A bad header check is a line error and is NAKed, not recorded as a violation.
      if (c != block_check(header_)) {
        field_ = Field::Mark;
        nak("header check");
        return;
      }
      header_ += c;
      field_ = expected_ > 0 ? Field::Data : Field::Check;
      return;
    case Field::Data:
      // Only the first bare control byte is kept. It is refused after a good block check, so a
      // garbled packet is NAKed as a check error instead.
      if (is_control(byte) && unprefixed_ < 0) unprefixed_ = byte;
      packet_data_ += c;
      if (packet_data_.size() == expected_) field_ = Field::Check;
      return;
    case Field::Check:
      field_ = Field::Mark;
      if (c != block_check(header_ + packet_data_)) {
        nak("block check");
        return;
      }
      if (unprefixed_ >= 0) return refuse(bare_control(static_cast<uint8_t>(unprefixed_)));
      on_packet();
      return;
  }
}

std::string SimKermitReceiver::bare_control(uint8_t byte) const {
  return "control byte " + hex(byte) + " without prefix in a '" + std::string(1, type_) + "' packet";
}

// Only applies when the sender asked for a time-out while we wait.
void SimKermitReceiver::silence() {
  if (!waiting() || timeout_seconds_ == 0) return;
  field_ = Field::Mark;
  refuse("silent for longer than the " + std::to_string(timeout_seconds_) + " s time-out it asked for");
}

uint64_t SimKermitReceiver::timeout_ns() const { return static_cast<uint64_t>(timeout_seconds_) * kSecondNs; }

void SimKermitReceiver::reply(char type, int seq, const std::string& data) {
  std::string body;
  body += tochar(static_cast<int>(data.size()) + 3);
  body += tochar(seq);
  body += type;
  body += data;
  std::string packet(1, static_cast<char>(kMark));
  packet += body;
  packet += block_check(body);
  packet += static_cast<char>(kEol);
  // Only acknowledgements are kept for resending and end a run of NAKs.
  if (type == 'Y') {
    last_reply_ = packet;
    naks_in_a_row_ = 0;
  }
  if (send) send(packet);
}

void SimKermitReceiver::nak(const std::string& why) {
  rejected_.push_back(why);
  // With a retry limit of 5, the sixth NAK in a row sends E instead.
  if (++naks_in_a_row_ > options_.retry_limit) {
    state_ = State::Failed;
    reply('E', next_seq_, "Too many retries");
    return;
  }
  reply('N', next_seq_);
}

void SimKermitReceiver::refuse(const std::string& rule) {
  violations_.push_back(rule);
  // A violation also NAKs, so it counts toward the retry limit.
  sim_violation(options_.model, rule);
  nak(rule);
}

std::string SimKermitReceiver::send_init_answer() {
  const int maxlx = static_cast<int>(options_.max_ext_packet_length);
  std::string a;
  a += tochar(static_cast<int>(options_.max_packet_length));  // MAXL
  a += tochar(5);                         // TIME
  a += tochar(0);                         // NPAD
  a += static_cast<char>(ctl(0));         // PADC
  a += tochar(kEol);                      // EOL
  a += '#';                               // QCTL
  // Agrees to eighth-bit quoting only when the sender named a valid prefix character.
  a += qbin_ != 0 ? 'Y' : 'N';            // QBIN
  a += '1';                               // CHKT
  a += ' ';                               // REPT: no repeat counts
  a += tochar(long_packets_ ? 2 : 0);     // CAPAS
  a += tochar(0);                         // WINDO
  // MAXLX in base 95: 1000 is sent as tochar(10) and tochar(50).
  a += tochar(maxlx / 95);                // MAXLX1
  a += tochar(maxlx % 95);                // MAXLX2
  return a;
}

void SimKermitReceiver::take_send_init(const std::string& fields) {
  // Fields the sender left out take the defaults given here.
  auto field = [&](size_t i, char fallback) { return i < fields.size() ? fields[i] : fallback; };
  const int timeout = unchar(static_cast<uint8_t>(field(1, ' ')));
  // A TIME outside 1..94 means no time-out, and silence() then does nothing.
  timeout_seconds_ = timeout > 0 && timeout <= 94 ? timeout : 0;
  qctl_ = field(5, '#');
  const char qbin = field(6, 'N');
  // 'Y' and 'N' are not prefix characters, so either leaves eighth-bit quoting off.
  qbin_ = is_prefix(qbin) ? qbin : 0;
  long_packets_ = options_.long_packets && (unchar(static_cast<uint8_t>(field(9, ' '))) & 2) != 0;
}

bool SimKermitReceiver::decode(const std::string& in, std::string& out) const {
  for (size_t i = 0; i < in.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(in[i]);
    uint8_t high = 0;
    // The QBIN prefix sets bit 7 of the following character, which may itself be QCTL-prefixed.
    if (qbin_ != 0 && c == static_cast<uint8_t>(qbin_)) {
      if (++i == in.size()) return false;
      high = 0x80;
      c = static_cast<uint8_t>(in[i]);
    }
    if (c == static_cast<uint8_t>(qctl_)) {
      if (++i == in.size()) return false;
      c = static_cast<uint8_t>(in[i]);
      const uint8_t low = c & 0x7F;
      // Only 0x3F..0x5F is turned back into a control byte: "#M" gives 0x0D, while "##" gives '#'
      // itself.
      if (low >= 0x3F && low <= 0x5F) c = ctl(c);
    }
    out += static_cast<char>(c | high);
  }
  return true;
}

bool SimKermitReceiver::expects(char type) const {
  switch (type) {
    case 'S': return state_ == State::WaitInit;
    case 'F': return state_ == State::WaitFile || state_ == State::WaitNextFile;
    case 'A':
    case 'D':
    case 'Z': return state_ == State::WaitData;
    case 'B': return state_ == State::WaitNextFile;
    default: return false;
  }
}

void SimKermitReceiver::on_packet() {
  // The previous sequence number, for example 63 when next_seq_ is 0. This is checked before
  // anything else, and only once an acknowledgement exists.
  if (!last_reply_.empty() && seq_ == (next_seq_ + 63) % 64) {
    // Our acknowledgement got lost: the sender repeats its packet.
    if (send) send(last_reply_);
    return;
  }
  // An error packet ends the transfer with no reply.
  if (type_ == 'E') {
    rejected_.push_back("error packet: " + packet_data_);
    state_ = State::Failed;
    return;
  }
  if (seq_ != next_seq_) {
    return refuse("sequence number " + std::to_string(seq_) + ", expected " + std::to_string(next_seq_));
  }
  if (std::string("SFADZB").find(type_) == std::string::npos) {
    return refuse(std::string("packet type '") + type_ + "' unknown");
  }
  if (!expects(type_)) return refuse(std::string("'") + type_ + "' packet out of order (S, F, D..., Z, B)");
  std::string decoded;
  switch (type_) {
    case 'S':
      take_send_init(packet_data_);
      reply('Y', seq_, send_init_answer());
      state_ = State::WaitFile;
      break;
    case 'F':
      file_name_.clear();
      if (!decode(packet_data_, file_name_)) return refuse("file header ends inside a prefix");
      reply('Y', seq_);
      state_ = State::WaitData;
      break;
    case 'A': reply('Y', seq_); break;
    case 'D':
      if (!decode(packet_data_, decoded)) return refuse("data ends inside a prefix");
      // The nak_data_packet-th data packet (counted from 1) is NAKed once. The sender's repeat is
      // then accepted, since the sequence number has not moved.
      if (!nak_done_ && data_packets_ + 1 == options_.nak_data_packet) {
        nak_done_ = true;
        return nak("data packet " + std::to_string(options_.nak_data_packet) + " refused");
      }
      ++data_packets_;
      data_ += decoded;
      reply('Y', seq_);
      break;
    case 'Z':
      // A Z packet carrying 'D' drops the data received for the file.
      if (packet_data_ == "D") data_.clear();  // the sender discarded the file
      reply('Y', seq_);
      state_ = State::WaitNextFile;
      break;
    case 'B':
      reply('Y', seq_);
      state_ = State::Done;
      break;
    default: break;
  }
  // Only handled packets move the sequence on; NAK and refuse returns leave it where it was.
  next_seq_ = (seq_ + 1) % 64;
}
