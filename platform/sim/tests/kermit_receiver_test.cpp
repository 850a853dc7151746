// The Kermit receiver model is as strict as a real receiver: every rule a sender can
// break is answered with a NAK and named as a violation, and what a sender may do
// (repeat a packet, wrap its sequence numbers) is taken without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/board/sim_kermit_receiver.h"

namespace {

// Adds 32 so that values 0 to 94 land on the printable characters Kermit uses for its length,
// sequence and check fields; 95 gives 0x7F, which is not printable.
char tochar(int x) { return static_cast<char>(x + 32); }

// Computes the one-character block check (type 1). The byte sum is folded by adding its bits 6 and
// 7 and keeping six bits. For example, the body '#', '!', 'Z' sums to 158; 158 >> 6 is 2, so (158
// + 2) & 63 = 32 and the check is '@'.
char check_of(const std::string& bytes) {
  uint32_t s = 0;
  for (char c : bytes) s += static_cast<uint8_t>(c);
  return tochar(static_cast<int>((s + ((s >> 6) & 3U)) & 63U));
}

// Builds mark, LEN, SEQ, TYPE, data, check and a CR. LEN counts SEQ, TYPE, the data and the check,
// which is why it is the data size plus 3: 38 bytes of data give length 41. The check covers
// everything after the mark.
std::string normal(int seq, char type, const std::string& data) {
  std::string body = std::string(1, tochar(static_cast<int>(data.size()) + 3)) + tochar(seq) + type + data;
  return "\x01" + body + check_of(body) + "\r";
}

// `counted`: the LENX field, normally the data and the check.
std::string extended(int seq, char type, const std::string& data, int counted = -1) {
  // The default LENX counts the data plus one check character.
  if (counted < 0) counted = static_cast<int>(data.size()) + 1;
  // A LEN of zero announces an extended header. The count is split into two base-95 digits: 4001
  // becomes 42 and 11. 9025 (9024 bytes of data plus the check) gives a first digit of 95, which
  // tochar turns into 0x7F.
  std::string header = std::string(1, tochar(0)) + tochar(seq) + type + tochar(counted / 95) + tochar(counted % 95);
  header += check_of(header);
  // The header check covers LEN through LENX2. The data check covers that header, including its
  // own check, plus the data.
  return "\x01" + header + data + check_of(header + data) + "\r";
}

// Send-init fields: MAXL 94, time-out 2 s, '#' prefix, block check 1, long packets or not.
std::string send_init(bool long_packets) {
  // The character before " ~~" is the capability byte: '"' is tochar(2), the long-packets bit, and
  // ' ' is tochar(0), no capabilities.
  return normal(0, 'S', std::string("~\"") + " @-#N1 " + (long_packets ? '"' : ' ') + " ~~");
}

// These packets take sequence numbers 0 and 1, so every case continues at 2.
const std::string kLong = send_init(true);
const std::string kFile = normal(1, 'F', "FIRMWA.RPS");

struct RuleCase {
  const char* name;
  std::string packets;            // what the sender sends
  std::string violation;          // the rule the receiver names; "" for none
  char last_reply;                // the type of its last answer
  // Both limits feed the receiver's options, which the violation texts call the advertised values.
  uint32_t max_packet_length = 94;
  uint32_t max_ext_packet_length = 9024;
};

// Lets gtest print a parameter by its name instead of dumping the RuleCase structure with its
// packet bytes.
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

std::string data_packets(int count) {
  std::string packets;
  // The sequence number wraps modulo 64: 70 packets use 2 to 63, then 0 to 7.
  for (int i = 0; i < count; ++i) packets += extended((2 + i) % 64, 'D', "abc");
  return packets;
}

class KermitReceiverRule : public testing::TestWithParam<RuleCase> {};

// Feeds the packets one byte at a time, keeping only the receiver's latest reply. Index 3 of a
// reply is its TYPE field after the mark, LEN and SEQ, so the length assert guards that read.
TEST_P(KermitReceiverRule, NaksAndNamesEachBrokenRule) {
  const RuleCase& c = GetParam();
  SimKermitReceiver::Options options;
  options.max_packet_length = c.max_packet_length;
  options.max_ext_packet_length = c.max_ext_packet_length;
  SimKermitReceiver receiver(options);
  std::string last;
  receiver.send = [&last](const std::string& bytes) { last = bytes; };
  for (char b : c.packets) receiver.feed(static_cast<uint8_t>(b));
  ASSERT_GE(last.size(), 4U);
  EXPECT_EQ(last[3], c.last_reply) << c.name;
  // Expects exactly one violation or none, so any extra report also fails the case.
  const std::vector<std::string> expected =
      c.violation.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.violation};
  EXPECT_EQ(receiver.violations(), expected) << c.name;
}

// Names are case_<index> because gtest names cannot hold the spaces in the descriptions. In the
// whole transfer, "#M" is a '#'-prefixed control character, so that case exercises prefix
// decoding. 3999 bytes plus the check reach exactly 4000 and are accepted.
INSTANTIATE_TEST_SUITE_P(
    Rules, KermitReceiverRule,
    testing::Values(
        RuleCase{"a whole transfer", kLong + kFile + extended(2, 'D', "a#Mb") + normal(3, 'Z', "") + normal(4, 'B', ""),
                 "", 'Y'},
        RuleCase{"normal packet over the advertised MAXL", kLong + kFile + normal(2, 'D', std::string(38, 'x')),
                 "length 41 over the advertised 40", 'N', 40},
        RuleCase{"length byte not printable", kLong + kFile + "\x01\x7F\"D", "length byte 0x7F not printable", 'N'},
        RuleCase{"extended length beyond two printable digits",
                 kLong + kFile + extended(2, 'D', std::string(4512, '#') + std::string(4512, 'J')),
                 "extended length byte 0x7F not printable", 'N'},
        RuleCase{"extended length over the advertised MAXLX", kLong + kFile + extended(2, 'D', std::string(4000, 'x')),
                 "extended length 4001 over the advertised 4000", 'N', 94, 4000},
        RuleCase{"extended length at the advertised MAXLX", kLong + kFile + extended(2, 'D', std::string(3999, 'x')),
                 "", 'Y', 94, 4000},
        RuleCase{"extended packet without long packets agreed", send_init(false) + kFile + extended(2, 'D', "abc"),
                 "extended-length packet, long packets not agreed", 'N'},
        RuleCase{"a C0 control without prefix", kLong + kFile + extended(2, 'D', "ab\x05" "c"),
                 "control byte 0x05 without prefix in a 'D' packet", 'N'},
        RuleCase{"a C1 control without prefix", kLong + kFile + extended(2, 'D', "ab\x85" "c"),
                 "control byte 0x85 without prefix in a 'D' packet", 'N'},
        RuleCase{"a mark without prefix cuts the packet", kLong + kFile + extended(2, 'D', "ab\x01" "c"),
                 "control byte 0x01 without prefix in a 'D' packet", 'N'},
        RuleCase{"data before the file header", kLong + normal(1, 'D', "abc"),
                 "'D' packet out of order (S, F, D..., Z, B)", 'N'},
        RuleCase{"break before the end of file", kLong + kFile + normal(2, 'B', ""),
                 "'B' packet out of order (S, F, D..., Z, B)", 'N'},
        RuleCase{"a skipped sequence number", kLong + normal(2, 'F', "FIRMWA.RPS"), "sequence number 2, expected 1", 'N'},
        RuleCase{"an unknown packet type", kLong + kFile + normal(2, 'Q', ""), "packet type 'Q' unknown", 'N'},
        RuleCase{"a repeated packet is acknowledged again", kLong + kFile + kFile, "", 'Y'},
        RuleCase{"sequence numbers wrap at 64", kLong + kFile + data_packets(70), "", 'Y'}),
    [](const testing::TestParamInfo<RuleCase>& info) { return "case_" + std::to_string(info.index); });

// The receiver only learns the time-out from the send-init packet, so before it the time-out is 0
// and a silence is no violation. Afterwards the silence draws a NAK for sequence 1, the file
// header it still waits for.
TEST(KermitReceiver, SilenceLongerThanTheSendersTimeOutIsNaked) {
  SimKermitReceiver receiver;
  std::string last;
  receiver.send = [&last](const std::string& bytes) { last = bytes; };
  EXPECT_EQ(receiver.timeout_ns(), 0U);
  receiver.silence();  // before the send-init packet: its own business
  EXPECT_TRUE(receiver.violations().empty());
  for (char b : kLong) receiver.feed(static_cast<uint8_t>(b));
  EXPECT_EQ(receiver.timeout_ns(), 2000000000U);
  receiver.silence();
  EXPECT_EQ(last, normal(1, 'N', ""));
  EXPECT_EQ(receiver.violations(), std::vector<std::string>{"silent for longer than the 2 s time-out it asked for"});
}

TEST(KermitReceiver, GivesUpWithAnErrorPacketAfterTooManyNaks) {
  SimKermitReceiver receiver;
  std::string last;
  receiver.send = [&last](const std::string& bytes) { last = bytes; };
  for (char b : kLong) receiver.feed(static_cast<uint8_t>(b));
  // Ten silences in a row still draw NAKs and leave the state unchanged; only the eleventh makes
  // the receiver give up.
  for (int i = 0; i < 10; ++i) receiver.silence();
  EXPECT_EQ(last[3], 'N');
  EXPECT_EQ(receiver.state(), SimKermitReceiver::State::WaitFile);
  receiver.silence();
  EXPECT_EQ(last, normal(1, 'E', "Too many retries"));
  EXPECT_EQ(receiver.state(), SimKermitReceiver::State::Failed);
  EXPECT_FALSE(receiver.waiting());
}

}  // namespace
