// The CC line in the signal trace, read by an independent implementation: sigrok's
// usb_power_delivery decoder takes the BMC-coded line apart (preamble, ordered set,
// 4b5b symbols, CRC-32, EOP) in each scenario of the sink against the PD source model,
// and every packet on the wire must decode with its CRC right and its EOP, and be the
// message the source model says was exchanged, in the same order.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "applications/services/power/tests/usb_pd_sink_scenario.h"
#include "platform/sim/sim_vcd.h"
#include "tests/support/scratch_files.h"
#include "tests/third_party/tool_runner.h"

namespace {

using usb_pd_sink_scenario::charger;
using usb_pd_sink_scenario::kCharger;
using usb_pd_sink_scenario::with_source;

// The messages the source model noted as sent or received ("SRC Accept 1", "SNK Request 0
// 1304B12C"), in the decoder's words: "SRC[1]: ACCEPT", "SNK[0]: REQUEST 1304b12c".
// Hard Reset signalling carries no sender on the wire: "HRST".
std::vector<std::string> model_messages(const std::string& trace) {
    static const std::map<std::string, std::string> kNames = {
        {"GoodCRC", "GOOD CRC"},       {"Accept", "ACCEPT"},         {"Reject", "REJECT"},
        {"Ping", "PING"},              {"PS_RDY", "PS RDY"},         {"Wait", "WAIT"},
        {"Soft_Reset", "SOFT RESET"},  {"Get_Sink_Cap", "GET SINK CAP"}, {"Source_Capabilities", "SOURCE CAP"},
        {"Request", "REQUEST"},        {"Sink_Capabilities", "SINK CAP"}};
    std::vector<std::string> out;
    std::istringstream lines(trace);
    for(std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string who, name, id;
        words >> who >> name;
        if((who != "SRC" && who != "SNK") || name.empty() || name[0] == '(') continue;
        if(name == "Hard_Reset") {
            out.emplace_back("HRST");
            continue;
        }
        words >> id;
        const auto known = kNames.find(name);
        std::string message = who + "[" + id + "]: " + (known != kNames.end() ? known->second : name);
        for(std::string object; words >> object;) {
            if(object == "(retry)") continue;
            for(char& c : object) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            message += " " + object;
        }
        out.push_back(message);
    }
    return out;
}

// What the decoder found on the wire, in the same words; a packet with a bad CRC, no EOP
// or no start of packet says so in its entry.
std::vector<std::string> decoded_messages(const std::string& vcd) {
    const kestrum::test::ToolResult r = kestrum::test::run_tool(
        {"sigrok-cli", "-i", vcd, "-I", "vcd:downsample=10:compress=2000000", "-P",
         "usb_power_delivery:cc1=ucpd1_cc1:cc2=ucpd1_cc2:fulltext=yes", "-A",
         "usb_power_delivery=src:snk:data:crc:eop:warnings:text"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> out;
    std::istringstream lines(r.output);
    const std::string prefix = "usb_power_delivery-1: ";
    for(std::string line; std::getline(lines, line);) {
        if(line.rfind(prefix, 0) != 0) continue;
        const std::string text = line.substr(prefix.size());
        if(text.rfind("(r", 0) == 0) {
            out.push_back(text.substr(text.find(' ') + 1));  // "(r3) SRC[0]: SOURCE CAP"
        } else if(text.rfind("[", 0) == 0 && !out.empty()) {
            out.back() += " " + text.substr(text.find(']') + 1);  // "[0]0001912c"
        } else if(text.rfind("#", 0) == 0) {
            if(text.find("HRST") != std::string::npos) out.emplace_back("HRST");
            if(text.find("Junk") != std::string::npos) out.push_back("no start of packet: " + text);
        } else if(text.rfind("CRC:", 0) != 0 && text != "EOP" && !out.empty()) {
            out.back() += " (" + text + ")";  // a warning: "Bad CRC ...", "No EOP", "Truncated"
        }
    }
    return out;
}

struct WireCase {
    const char* name;
    SimPdSourceConfig source;
    uint32_t follow_up_mv;             // what the sink asks for after 5 V
    void (*act)(SimPdSource&);         // once the contract stands (nullptr: nothing)
    uint64_t run_ns;                   // then this long
};

void PrintTo(const WireCase& c, std::ostream* out) { *out << c.name; }

SimPdSourceConfig revision_2() {
    SimPdSourceConfig config = charger();
    config.revision = 1;
    return config;
}

void offer_again(SimPdSource& source) { source.send_message(1, kCharger); }

const WireCase kWireCases[] = {
    {"five_then_nine_volts_flipped", charger(2), 9000, nullptr, 0},
    {"revision_2_source", revision_2(), 9000, nullptr, 0},
    // A PPS contract and its keep-alive Request ten seconds on.
    {"pps_keep_alive", charger(), 7000, nullptr, 10 * kSimSecond},
    {"soft_reset_and_ping",
     charger(),
     9000,
     [](SimPdSource& s) {
         s.send_soft_reset();
         sim_harness_run_for(1 * kSimSecond);
         s.send_ping();
     },
     1 * kSimSecond},
    // Retries on both sides: the sink's Request without GoodCRC, the source's repeated
    // capabilities after a lost GoodCRC; then Wait and Reject.
    {"retries_wait_and_reject",
     charger(),
     9000,
     [](SimPdSource& s) {
         s.drop_goodcrc(1);
         offer_again(s);
         sim_harness_run_for(1 * kSimSecond);
         s.ignore_goodcrc(1);
         offer_again(s);
         sim_harness_run_for(1 * kSimSecond);
         s.wait_requests(1);
         s.reject_requests(1);
         offer_again(s);
     },
     2 * kSimSecond},
    {"hard_reset_from_the_source", charger(), 9000, [](SimPdSource& s) { s.send_hard_reset(); }, 3 * kSimSecond},
};

class UsbPdWire : public testing::TestWithParam<WireCase> {};

TEST_P(UsbPdWire, EveryPacketDecodesAsTheMessageTheModelExchanged) {
    const WireCase& c = GetParam();
    kestrum::test::ScratchDir dir(std::string("usb_pd_wire_") + c.name);
    const std::string vcd = dir.file("cc.vcd");
    with_source(c.source, [&](SimPdSource& source) {
        g_usb_pd_follow_up_mv = c.follow_up_mv;
        ASSERT_TRUE(sim_vcd_open(vcd, {"ucpd1_cc*"}));
        sim_harness_run_for(3 * kSimSecond);
        if(c.act != nullptr) c.act(source);
        sim_harness_run_for(c.run_ns);
        ASSERT_TRUE(sim_vcd_close());
        const std::vector<std::string> expected = model_messages(source.trace());
        ASSERT_GE(expected.size(), 10U) << source.trace();
        EXPECT_EQ(decoded_messages(vcd), expected) << source.trace();
    });
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UsbPdWire, testing::ValuesIn(kWireCases),
                         [](const testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

}  // namespace
