#include "platform/sim/board/sim_kermit_receiver.h"

namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEol = 0x0D;

char tochar(int x) { return static_cast<char>(x + 32); }
int unchar(uint8_t x) { return static_cast<int>(x) - 32; }
uint8_t ctl(uint8_t x) { return x ^ 64U; }

char block_check(const std::string& bytes) {
  uint32_t s = 0;
  for (char c : bytes) s += static_cast<uint8_t>(c);
  return tochar(static_cast<int>((s + ((s >> 6) & 3U)) & 63U));
}

// A prefix character the protocol allows for eighth-bit quoting.
bool is_prefix(char c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

}  // namespace

void SimKermitReceiver::feed(uint8_t byte) {
  if (byte == kMark) {
    // A mark always starts a packet: whatever came before it was line noise.
    header_.clear();
    packet_data_.clear();
    field_ = Field::Len;
    return;
  }
  const char c = static_cast<char>(byte);
  switch (field_) {
    case Field::Mark: return;
    case Field::Len: {
      header_ += c;
      const int n = unchar(byte);
      if (n == 1 || n == 2 || n < 0) {
        field_ = Field::Mark;  // no room for SEQ, TYPE and the check
        return;
      }
      expected_ = n == 0 ? 0 : static_cast<size_t>(n - 3);
      field_ = Field::Seq;
      return;
    }
    case Field::Seq:
      header_ += c;
      seq_ = unchar(byte);
      field_ = Field::Type;
      return;
    case Field::Type:
      header_ += c;
      type_ = c;
      field_ = header_[0] == tochar(0) ? Field::LenX1 : expected_ > 0 ? Field::Data : Field::Check;
      return;
    case Field::LenX1: header_ += c; field_ = Field::LenX2; return;
    case Field::LenX2: {
      header_ += c;
      const int counted = unchar(static_cast<uint8_t>(header_[3])) * 95 + unchar(byte);
      if (counted < 1) {
        field_ = Field::Mark;
        return;
      }
      expected_ = static_cast<size_t>(counted - 1);
      field_ = Field::HCheck;
      return;
    }
    case Field::HCheck:
      if (c != block_check(header_)) {
        field_ = Field::Mark;
        nak("header check");
        return;
      }
      header_ += c;
      field_ = expected_ > 0 ? Field::Data : Field::Check;
      return;
    case Field::Data:
      packet_data_ += c;
      if (packet_data_.size() == expected_) field_ = Field::Check;
      return;
    case Field::Check:
      field_ = Field::Mark;
      if (c != block_check(header_ + packet_data_)) {
        nak("block check");
        return;
      }
      on_packet();
      return;
  }
}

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
  if (type == 'Y') last_reply_ = packet;
  if (send) send(packet);
}

void SimKermitReceiver::nak(const std::string& why) {
  rejected_.push_back(why);
  reply('N', next_seq_);
}

std::string SimKermitReceiver::send_init_answer() {
  const int maxlx = static_cast<int>(options_.max_ext_packet_length);
  std::string a;
  a += tochar(94);                        // MAXL
  a += tochar(5);                         // TIME
  a += tochar(0);                         // NPAD
  a += static_cast<char>(ctl(0));         // PADC
  a += tochar(kEol);                      // EOL
  a += '#';                               // QCTL
  a += qbin_ != 0 ? 'Y' : 'N';            // QBIN
  a += '1';                               // CHKT
  a += ' ';                               // REPT: no repeat counts
  a += tochar(long_packets_ ? 2 : 0);     // CAPAS
  a += tochar(0);                         // WINDO
  a += tochar(maxlx / 95);                // MAXLX1
  a += tochar(maxlx % 95);                // MAXLX2
  return a;
}

void SimKermitReceiver::take_send_init(const std::string& fields) {
  auto field = [&](size_t i, char fallback) { return i < fields.size() ? fields[i] : fallback; };
  qctl_ = field(5, '#');
  const char qbin = field(6, 'N');
  qbin_ = is_prefix(qbin) ? qbin : 0;
  long_packets_ = (unchar(static_cast<uint8_t>(field(9, ' '))) & 2) != 0;
}

bool SimKermitReceiver::decode(const std::string& in, std::string& out) const {
  for (size_t i = 0; i < in.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(in[i]);
    uint8_t high = 0;
    if (qbin_ != 0 && c == static_cast<uint8_t>(qbin_)) {
      if (++i == in.size()) return false;
      high = 0x80;
      c = static_cast<uint8_t>(in[i]);
    }
    if (c == static_cast<uint8_t>(qctl_)) {
      if (++i == in.size()) return false;
      c = static_cast<uint8_t>(in[i]);
      const uint8_t low = c & 0x7F;
      if (low >= 0x3F && low <= 0x5F) c = ctl(c);
    }
    out += static_cast<char>(c | high);
  }
  return true;
}

void SimKermitReceiver::on_packet() {
  if (!last_reply_.empty() && seq_ == (next_seq_ + 63) % 64) {
    // Our acknowledgement got lost: the sender repeats its packet.
    if (send) send(last_reply_);
    return;
  }
  if (seq_ != next_seq_) {
    nak("sequence");
    return;
  }
  std::string decoded;
  switch (type_) {
    case 'S':
      take_send_init(packet_data_);
      reply('Y', seq_, send_init_answer());
      state_ = State::WaitFile;
      break;
    case 'F':
      if (state_ != State::WaitFile || !decode(packet_data_, file_name_)) return nak("file header");
      reply('Y', seq_);
      state_ = State::WaitData;
      break;
    case 'A': reply('Y', seq_); break;
    case 'D':
      if (state_ != State::WaitData || !decode(packet_data_, decoded)) return nak("data");
      if (!nak_done_ && data_packets_ + 1 == options_.nak_data_packet) {
        nak_done_ = true;
        return nak("data packet " + std::to_string(options_.nak_data_packet) + " refused");
      }
      ++data_packets_;
      data_ += decoded;
      reply('Y', seq_);
      break;
    case 'Z':
      if (state_ != State::WaitData) return nak("end of file");
      if (packet_data_ == "D") data_.clear();  // the sender discarded the file
      reply('Y', seq_);
      break;
    case 'B':
      reply('Y', seq_);
      state_ = State::Done;
      break;
    case 'E':
      rejected_.push_back("error packet: " + packet_data_);
      state_ = State::Failed;
      return;
    default: return nak(std::string("packet type ") + type_);
  }
  next_seq_ = (seq_ + 1) % 64;
}
