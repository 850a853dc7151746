// The Kermit sender on the simulated board: the packets it builds, the data encoding,
// whole transfers against the 917 model's receiver, and the receive parser's answers to
// everything a peer can send back, with their log lines.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "applications/system/updater/worker/kermit.h"
#include "hal/tests/board_scenario.h"
#include "platform/sim/board/sim_kermit_receiver.h"

namespace {

using board_scenario::report;
using board_scenario::reported;


// The sender's two ends in host memory: the image it reads and the bytes it sends.
struct Link {
    std::string image;
    size_t read_at = 0;
    std::string sent;
    SimKermitReceiver* peer = nullptr;  // answers what is sent, if set
    std::string answers;
};

// Copies at most `size` bytes from `read_at` and advances it, so the offset never passes the end
// of the image; once it is used up each call returns 0. For example, a 6-byte image read with a
// size of 4096 gives 6, then 0.
int32_t link_read(void* context, uint8_t* buffer, int32_t size) {
    auto* link = static_cast<Link*>(context);
    const size_t n = std::min(static_cast<size_t>(size), link->image.size() - link->read_at);
    memcpy(buffer, link->image.data() + link->read_at, n);
    link->read_at += n;
    return static_cast<int32_t>(n);
}

// Records each byte in `sent` and, when a receiver model is attached, feeds it those bytes one at
// a time before returning. Its answers therefore arrive while the sender is still inside the call.
// The full length is always returned, so the sender never sees a short write.
int32_t link_send(void* context, const uint8_t* bytes, int32_t length) {
    auto* link = static_cast<Link*>(context);
    link->sent.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    if(link->peer != nullptr) {
        for(int32_t i = 0; i < length; ++i) link->peer->feed(bytes[i]);
    }
    return length;
}

// Every test hands a `Link*` as the context to `kermit_alloc`, and both callbacks cast it back to
// that type.
const kermit_io_t kLinkIo = {link_read, link_send};

// The packets on the wire as their type letters; data bytes never hold a mark.
std::string packet_types(const std::string& wire) {
    std::string types;
    // A packet is laid out as mark, LEN, SEQ, TYPE, so the type letter sits three bytes after each
    // 0x01. The expected send-init, which starts "\x01\x30\x20\x53", reads as "S".
    for(size_t at = wire.find('\x01'); at != std::string::npos; at = wire.find('\x01', at + 1)) types += wire[at + 3];
    return types;
}

// A packet as the receiver would build it, with its check computed here.
std::string answer(char type, int seq, const std::string& data, char check = 0) {
    std::string body;
    // LEN counts the bytes after itself: SEQ, TYPE, the data and one check byte, hence data + 3,
    // plus 32 to make it printable. With no data it is 35, '#'.
    body += static_cast<char>(data.size() + 3 + 32);
    body += static_cast<char>(seq + 32);
    body += type;
    body += data;
    uint32_t s = 0;
    for(char c : body) s += static_cast<uint8_t>(c);
    // The one-character check sums LEN through the data, folds bits 6 and 7 into the low six, and
    // adds 32. For answer('N', 0, "") the sum is 35 + 32 + 78 = 145, 145 + 2 = 147, 147 & 63 = 19,
    // giving '3'. A nonzero `check` replaces it, so tests can send a wrong check on purpose.
    const char good = static_cast<char>(((s + ((s >> 6) & 3)) & 63) + 32);
    return "\x01" + body + (check != 0 ? check : good) + "\r";
}

// Its last two bytes '~' '~' give an extended length of 94 * 95 + 94 = 9024, the figure the
// default transfers log. Blanking them, as one parser case does, makes the sender log 0.
const std::string kInitAnswer = "~% @-#N1 \" ~~";  // 13 fields, as the 917 answers

// After `kermit_start` the sender writes exactly one send-init packet and nothing more. That is
// mark, LEN, SEQ, TYPE, 13 data bytes, the check and a CR: 1 + 3 + 13 + 1 + 1 = 19 bytes.
TEST(Kermit, SendInitAfterResetIsNineteenBytes) {
    const SimResult r = board_scenario::run([] {
        Link link;
        kermit_t* kermit = kermit_alloc(&kLinkIo, &link);
        EXPECT_TRUE(kermit_start(kermit, 2));
        // LEN '0' is 48 - 32 = 16, that is 13 data bytes + 3.
        const std::string expected = std::string("\x01\x30\x20\x53", 4) +
                                     "\x7E\x22\x20\x40\x2D\x23\x4E\x31\x20\x22\x20\x7E\x7E" + "3\r";
        EXPECT_EQ(link.sent, expected);
        EXPECT_TRUE(kermit_is_active(kermit));
        kermit_free(kermit);
    });
    // `Halted` would mean a fatal check stopped the image while the body was running.
    EXPECT_NE(r.outcome, SimOutcome::Halted) << r.message;
}

struct TransferCase {
    const char* name;
    std::string image;
    std::string types;
    std::string first_data;  // the first data packet's encoded bytes, if checked
    SimKermitReceiver::Options receiver = {};
    // This log line is what the sender prints once it has taken the receiver's send-init answer.
    // The default matches a receiver built from default Options.
    const char* established = "Established max len: 94, max ext len: 9024";
};

void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.name; }

class KermitTransfer : public testing::TestWithParam<TransferCase> {};

// The model answers from inside `link_send`, so each round hands the sender everything it answered
// to the previous batch. The loop ends when a feed fails, the sender goes inactive, or the
// receiver has nothing more to say.
TEST_P(KermitTransfer, DeliversTheImageToTheReceiver) {
    const TransferCase c = GetParam();
    const SimResult r = board_scenario::run([c] {
        SimKermitReceiver receiver(c.receiver);
        Link link;
        link.image = c.image;
        link.peer = &receiver;
        receiver.send = [&link](const std::string& bytes) { link.answers += bytes; };
        kermit_t* kermit = kermit_alloc(&kLinkIo, &link);
        bool ok = kermit_start(kermit, 2);
        while(ok && kermit_is_active(kermit) && !link.answers.empty()) {
            // Moving the answers out leaves `answers` free to collect what this feed provokes. The
            // `clear()` puts the moved-from string into a known empty state before the next round.
            const std::string in = std::move(link.answers);
            link.answers.clear();
            ok = kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(in.data()), in.size());
        }
        EXPECT_TRUE(ok) << c.name;
        EXPECT_FALSE(kermit_is_active(kermit)) << c.name;
        EXPECT_EQ(receiver.state(), SimKermitReceiver::State::Done) << c.name;
        EXPECT_EQ(receiver.violations(), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(receiver.file_name(), "FIRMWA.RPS") << c.name;
        EXPECT_TRUE(receiver.data() == c.image) << c.name;
        EXPECT_EQ(packet_types(link.sent), c.types) << c.name;
        if(!c.first_data.empty()) {
            // A LEN byte of space (value 0) marks an extended packet. The data starts 7 bytes
            // after the mark, following SEQ, TYPE and the three extended-header bytes.
            const size_t d = link.sent.find("\x01 ");  // the first extended packet
            ASSERT_NE(d, std::string::npos);
            EXPECT_EQ(link.sent.substr(d + 7, c.first_data.size()), c.first_data) << c.name;
            // Exactly one check byte and then the CR must follow, so the encoded data may be
            // neither longer nor shorter than `first_data`.
            EXPECT_EQ(link.sent[d + 7 + c.first_data.size() + 1], '\r') << c.name;
        }
        kermit_free(kermit);
    });
    EXPECT_NE(r.outcome, SimOutcome::Halted) << r.message;
    // The sender's log line carries a colour-reset escape between the tag and the text, so the
    // search includes it.
    EXPECT_NE(r.console.find(std::string("[I][Kermit] \033[0m") + c.established), std::string::npos) << c.name;
    EXPECT_NE(r.console.find("EOF packet"), std::string::npos);
    EXPECT_NE(r.console.find("File transfer done"), std::string::npos);
}

// A fixed seed makes each run produce the same image, so the expected packet counts stay valid.
std::string random_image(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string image(size, '\0');
    for(char& b : image) b = static_cast<char>(gen() & 0xFF);
    return image;
}

std::string c1_controls() {
    std::string bytes;
    for(int b = 0x80; b <= 0x9F; ++b) bytes += static_cast<char>(b);
    return bytes;
}

// Appends `pattern` until there are at least `size` bytes, then cuts to `size`. The 32-byte C1
// pattern at 9100 gives 284 whole copies plus 12 bytes.
std::string repeated(const std::string& pattern, size_t size) {
    std::string out;
    while(out.size() < size) out += pattern;
    out.resize(size);
    return out;
}

// With `long_packets` false the receiver model does not agree to long packets, so the sender must
// keep to normal packets within `maxl`.
SimKermitReceiver::Options receiver_of(uint32_t maxl, uint32_t maxlx, bool long_packets) {
    SimKermitReceiver::Options options;
    options.max_packet_length = maxl;
    options.max_ext_packet_length = maxlx;
    options.long_packets = long_packets;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Images, KermitTransfer,
    testing::Values(TransferCase{"empty", "", "SFZB", ""},
                    // CR, the prefix, DEL, a C1 control, 0xFF, a plain letter
                    TransferCase{"encoding", std::string("\x0D\x23\x7F\x8D\xFF" "A"), "SFDZB",
                                 std::string("#M##" "#?" "#\xCD" "\xFF" "A")},
                    // 4511 image bytes per data packet (all of them fit even when each needs a prefix):
                    // three full ones and a short one
                    TransferCase{"several packets", random_image(3 * 4512 + 100, 7), "SFDDDDZB", ""},
                    // Every byte prefixed: each packet full to the agreed length, never over.
                    TransferCase{"zeros", std::string(2 * 4511 + 7, '\0'), "SFDDDZB", ""},
                    TransferCase{"C1 controls", repeated(c1_controls(), 9100), "SFDDDZB", ""},
                    TransferCase{"prefix characters", std::string(9100, '#'), "SFDDDZB", ""},
                    TransferCase{"one byte under one packet", std::string(4510, '\0'), "SFDZB", ""},
                    TransferCase{"one packet", std::string(4511, '\0'), "SFDZB", ""},
                    TransferCase{"one byte over one packet", std::string(4512, '\0'), "SFDDZB", ""},
                    // The extended lengths gkermit and C-Kermit advertise.
                    TransferCase{"zeros to a 4000 receiver", std::string(4000, '\0'), "SFDDDZB", "",
                                 receiver_of(94, 4000, true), "Established max len: 94, max ext len: 4000"},
                    TransferCase{"prefixes to a 3999 receiver", std::string(1999, '#'), "SFDZB", "",
                                 receiver_of(94, 3999, true), "Established max len: 94, max ext len: 3999"},
                    // Without long packets agreed: normal packets within MAXL.
                    TransferCase{"zeros in normal packets", std::string(200, '\0'), "SFDDDDDZB", "",
                                 receiver_of(94, 9024, false), "Established max len: 94, max ext len: 9024"},
                    TransferCase{"random in short normal packets", random_image(1000, 3), "SF" + std::string(56, 'D') + "ZB", "",
                                 receiver_of(40, 9024, false), "Established max len: 40, max ext len: 9024"}),
    [](const testing::TestParamInfo<TransferCase>& info) {
        // Spaces become underscores because gtest accepts only letters, digits and underscores in
        // parameter names.
        std::string name = info.param.name;
        for(char& ch : name) {
            if(ch == ' ') ch = '_';
        }
        return name;
    });

struct AnswerCase {
    const char* name;
    bool start;          // the send-init packet goes out first
    std::string answer;  // what the receiver sends back
    // What `kermit_feed_serial_data` must return for the whole answer.
    bool result;
    const char* sent;    // packet types the sender sent in all
    const char* logs;    // log lines expected, in order, separated by '|'
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class KermitAnswer : public testing::TestWithParam<AnswerCase> {};

// The whole answer goes to `kermit_feed_serial_data` in one call. The reported line joins its
// result with the packet types the sender wrote, so a case checks both at once.
TEST_P(KermitAnswer, ParsesByteByByteAndLogs) {
    const AnswerCase c = GetParam();
    const SimResult r = board_scenario::run([c] {
        Link link;
        link.image = "image";
        kermit_t* kermit = kermit_alloc(&kLinkIo, &link);
        if(c.start) kermit_start(kermit, 2);
        const bool result =
            kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(c.answer.data()), c.answer.size());
        report(std::string(result ? "true " : "false ") + packet_types(link.sent));
        kermit_free(kermit);
    });
    EXPECT_NE(r.outcome, SimOutcome::Halted) << r.message;
    EXPECT_EQ(reported(r.console), std::string(c.result ? "true " : "false ") + c.sent + "\n") << c.name;
    // Each '|'-separated line must appear at or after the previous match, which enforces their
    // order. Empty pieces are skipped. The loop stops at the first miss so that no search starts
    // from npos.
    size_t at = 0;
    const std::string logs = c.logs;
    for(size_t from = 0; from <= logs.size();) {
        const size_t bar = std::min(logs.find('|', from), logs.size());
        const std::string line = logs.substr(from, bar - from);
        if(!line.empty()) {
            at = r.console.find(line, at);
            EXPECT_NE(at, std::string::npos) << c.name << ": " << line;
            if(at == std::string::npos) break;
        }
        from = bar + 1;
    }
}

// Names come from the index because the case descriptions hold characters gtest does not allow in
// names.
INSTANTIATE_TEST_SUITE_P(
    Parser, KermitAnswer,
    testing::Values(
        AnswerCase{"echo and prompt before the mark, wrong check still taken", true,
                   "Send NWP firmware(*.rps) \r\n" + answer('Y', 0, kInitAnswer, '!'), true, "SF",
                   "[I][Kermit] \033[0mEstablished max len: 94, max ext len: 9024"},
        AnswerCase{"a real Kermit's longer answer", true, answer('Y', 0, "~' @-#Y1~*!J*0+++J\"U1@"), true, "SF",
                   "Established max len: 94, max ext len: 4000"},
        AnswerCase{"twelve fields", true, answer('Y', 0, kInitAnswer.substr(0, 12)), false, "SF",
                   "[E][Kermit] \033[0mInvalid ACK packet size: 12"},
        AnswerCase{"extended length the sender cannot use", true, answer('Y', 0, "~% @-#N1 \"   "), false, "SF",
                   "[E][Kermit] \033[0mInvalid max len: 94, max ext len: 0"},
        AnswerCase{"not the last sequence number", true, answer('Y', 1, kInitAnswer), false, "S",
                   "[E][Kermit] \033[0mBroken sequencing"},
        AnswerCase{"negative acknowledgement", true, answer('N', 0, ""), false, "S", "[E][Kermit] \033[0mNAK received"},
        AnswerCase{"error packet", true, answer('E', 0, "disk full"), false, "S",
                   "[E][Kermit] \033[0mUnsupported packet type: 'E' (45h)"},
        AnswerCase{"acknowledgement before start", false, answer('Y', 63, ""), false, "",
                   "[E][Kermit] \033[0mInvalid state for ACK packet: 0"},
        AnswerCase{"extended length", true, "\x01 ", false, "S", "[E][Kermit] \033[0mInvalid packet length: 0 < 3"},
        AnswerCase{"too long", true, "\x01\x7F", false, "S", "[E][Kermit] \033[0mInvalid packet length: 95 > 94"},
        AnswerCase{"no end of packet, then the error state", true,
                   answer('Y', 0, kInitAnswer).substr(0, 18) + "XY", false, "S",
                   "[E][Kermit] \033[0mInvalid end of packet"},
        AnswerCase{"CR inside the data", true, "\x01\x25\x20Y\r\x33", false, "S",
                   "[E][Kermit] \033[0mError state|[E][Kermit] \033[0mInvalid state: 0"}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return "case_" + std::to_string(info.index); });

// After a bad packet the sender refuses every later byte, even a plain mark, until
// `kermit_reset_state`. The reset also lets `kermit_start` run again.
TEST(Kermit, ErrorStateStaysUntilReset) {
    const SimResult r = board_scenario::run([] {
        Link link;
        kermit_t* kermit = kermit_alloc(&kLinkIo, &link);
        kermit_start(kermit, 2);
        // A LEN of 0x20 makes the parser report an invalid length of 0 < 3, the same as the
        // "extended length" parser case, and puts it into the error state.
        const uint8_t bad[] = {0x01, 0x20};
        EXPECT_FALSE(kermit_feed_serial_data(kermit, bad, sizeof bad));
        const uint8_t mark = 0x01;
        EXPECT_FALSE(kermit_feed_byte(kermit, mark));
        kermit_reset_state(kermit);
        EXPECT_TRUE(kermit_feed_byte(kermit, mark));
        // A fresh start after the reset is allowed.
        EXPECT_TRUE(kermit_start(kermit, 2));
        kermit_free(kermit);
    });
    EXPECT_NE(r.outcome, SimOutcome::Halted) << r.message;
    EXPECT_NE(r.console.find("Error state"), std::string::npos);
}

// A second `kermit_start` without a reset trips a `vexo_check`. `SimExpectHalt` makes that halt
// the expected outcome rather than a failure.
TEST(Kermit, SecondStartWithoutResetIsFatal) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    const SimResult r = board_scenario::run([] {
        static Link link;
        kermit_t* kermit = kermit_alloc(&kLinkIo, &link);
        kermit_start(kermit, 2);
        kermit_start(kermit, 2);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Halted);
    EXPECT_EQ(r.message, "vexo_check failed");
}

}  // namespace
