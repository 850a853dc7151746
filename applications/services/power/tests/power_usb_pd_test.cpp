// The USB-PD sink on the simulated board against the PD source model: attachment on
// either CC line, negotiation with GoodCRC and message ids, PPS keep-alive, hard resets
// and the fall-back, revision 2.0 sources, messages the sink must ignore or refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/power/tests/usb_pd_sink_scenario.h"
#include "platform/sim/board/sim_usb_input.h"

namespace {

using usb_pd_sink_scenario::charger;
using usb_pd_sink_scenario::kCharger;
using usb_pd_sink_scenario::with_source;

std::vector<std::pair<uint32_t, uint32_t>> reports() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for(const UsbPdReport& r : g_usb_pd_reports) out.emplace_back(r.voltage, r.current);
    return out;
}

PowerUsbPdCapability capabilities() {
    PowerUsbPdCapability caps;
    // The engine's record, read in the board's process after the run: no thread holds it.
    power_usb_pd_get_capabilities(g_usb_pd_engine, &caps);
    return caps;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

using Reports = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(UsbPdSink, NegotiatesFiveThenNineVolts) {
    const SimResult r = with_source(charger(), [](SimPdSource& source) {
        sim_harness_run_for(3 * kSimSecond);
        // Passive 3 A at attach, 5 V at the capability's 3 A, then 9 V at 2 A.
        EXPECT_EQ(reports(), (Reports{{5000, 3000}, {5000, 3000}, {9000, 2000}}));
        EXPECT_EQ(source.contract_mv(), 9000U);
        EXPECT_EQ(source.vbus_mv(), 9000U);
        const std::string trace = source.trace();
        // The sink's hard reset at start, then the exchange with ids counting on GoodCRC.
        const std::vector<std::string> order = {
            "SNK Hard_Reset",           "VBUS 0",
            "VBUS 5000",                "SRC Source_Capabilities 0 0001912C 0002D0C8 C0DC213C",
            "SNK GoodCRC 0",            "SNK Request 0 1304B12C",
            "SRC GoodCRC 0",            "SRC Accept 1",
            "SNK GoodCRC 1",            "SRC PS_RDY 2",
            "SNK GoodCRC 2",            "SNK Request 1 230320C8",
            "SRC Accept 3",             "VBUS 9000",
            "SRC PS_RDY 4"};
        size_t at = 0;
        for(const std::string& line : order) {
            at = trace.find(line + "\n", at);
            ASSERT_NE(at, std::string::npos) << line << " (in order) in\n" << trace;
        }
        const PowerUsbPdCapability caps = capabilities();
        EXPECT_EQ(caps.cc_line, 1);
        EXPECT_EQ(caps.cap_id_current, 2);
        ASSERT_EQ(caps.cap_number, 3U);
        EXPECT_EQ(caps.cap[2].voltage_min, 3300U);
        EXPECT_EQ(caps.cap[2].pdo_id, 3);
    });
    EXPECT_NE(r.console.find("[UsbPD] \033[0mRequest fixed cap 1"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("[UsbPD] \033[0mRequest fixed cap 2"), std::string::npos);
}

// The source as the charger on the USB cable: plugged and pulled with it, its contract is
// the cable's input.
TEST(UsbPdSink, TheCablesInputFollowsTheContract) {
    sim_test_scenario([&] {
        SimPdSource source(charger(2, 2));
        source.follow_usb_input();
        board_scenario::g_body = usb_pd_sink_scenario::power_thread;
        sim_harness_boot(&board_scenario::boot_image);
        sim_harness_run_for(1 * kSimSecond);
        EXPECT_TRUE(g_usb_pd_reports.size() == 1 && !source.plugged());
        sim_usb_set_plugged(true);
        sim_harness_run_for(150 * kSimMillisecond);
        EXPECT_EQ(sim_usb_voltage_mv(), 5000U);
        EXPECT_EQ(sim_usb_current_limit_ma(), 1500U) << "the Type-C advertisement";
        sim_harness_run_for(2 * kSimSecond);
        EXPECT_EQ(sim_usb_voltage_mv(), 9000U);
        EXPECT_EQ(sim_usb_current_limit_ma(), 2000U);
        EXPECT_EQ(reports().back(), std::make_pair(9000U, 2000U));
        sim_usb_set_plugged(false);
        sim_harness_run_for(1 * kSimSecond);
        EXPECT_FALSE(source.plugged());
        EXPECT_EQ(sim_usb_voltage_mv(), 0U);
        EXPECT_EQ(reports().back(), std::make_pair(5000U, 500U));
        EXPECT_EQ(capabilities().cc_line, 0);
    });
}

TEST(UsbPdSink, EitherPlugOrientationAndEveryAdvertisement) {
    struct Case {
        int orientation;
        uint8_t advertisement;
        uint32_t passive_ma;
    };
    for(const Case c : {Case{1, 1, 500}, Case{2, 2, 1500}, Case{2, 3, 3000}}) {
        with_source(charger(c.orientation, c.advertisement), [&](SimPdSource& source) {
            sim_harness_run_for(3 * kSimSecond);
            ASSERT_FALSE(g_usb_pd_reports.empty());
            EXPECT_EQ(reports().front(), std::make_pair(5000U, c.passive_ma));
            EXPECT_EQ(capabilities().cc_line, c.orientation);
            EXPECT_EQ(source.contract_mv(), 9000U) << source.trace();
        });
    }
}

TEST(UsbPdSink, PpsRequestIsKeptAliveEveryTenSeconds) {
    const SimResult r = with_source(charger(), [](SimPdSource& source) {
        g_usb_pd_follow_up_mv = 7000;
        sim_harness_run_for(25 * kSimSecond);
        // PPS position 3, 7000 mV / 20 = 350, 3000 mA / 50 = 60.
        EXPECT_EQ(count(source.trace(), "SNK Request") - 1, 3U) << source.trace();
        EXPECT_EQ(count(source.trace(), " 3302BC3C\n"), 3U);
        EXPECT_EQ(count(source.trace(), "Hard_Reset"), 1U) << "only the sink's at start";
        EXPECT_EQ(source.contract_mv(), 7000U);
        // The keep-alive's PS_RDY is not a new contract.
        EXPECT_EQ(reports(), (Reports{{5000, 3000}, {5000, 3000}, {7000, 3000}}));
    });
    EXPECT_EQ(count(r.console, "Request PPS cap 3"), 3U);
}

TEST(UsbPdSink, ThirdHardResetFallsBackToPassiveUntilTheLineChanges) {
    const SimResult r = with_source(charger(1, 2), [](SimPdSource& source) {
        sim_harness_run_for(3 * kSimSecond);
        for(int i = 0; i < 3; ++i) {
            source.send_hard_reset();
            sim_harness_run_for(3 * kSimSecond);
        }
        // Two hard resets are followed by a new contract; the third leaves 5 V at 1.5 A.
        EXPECT_EQ(reports().back(), std::make_pair(5000U, 1500U));
        EXPECT_EQ(source.contract_position(), 0) << source.trace();
        const std::string since = source.trace().substr(source.trace().rfind("SRC Hard_Reset"));
        EXPECT_EQ(since.find("SNK "), std::string::npos) << "the receiver is off:\n" << since;
        EXPECT_EQ(capabilities().cc_line, 1) << "the line is kept";

        source.unplug();
        sim_harness_run_for(1 * kSimSecond);
        EXPECT_EQ(reports().back(), std::make_pair(5000U, 500U));
        EXPECT_EQ(capabilities().cc_line, 0);
        source.plug();
        sim_harness_run_for(3 * kSimSecond);
        EXPECT_EQ(reports().back(), std::make_pair(9000U, 2000U)) << source.trace();
    });
    EXPECT_NE(r.console.find("CC change line:0 level:0"), std::string::npos);
    EXPECT_NE(r.console.find("CC change line:1 level:2"), std::string::npos);
    EXPECT_EQ(count(r.console, "[UsbPD] \033[0mHRST"), 3U);
    EXPECT_EQ(count(r.console, "Fallback to passive mode"), 1U);
}

TEST(UsbPdSink, UnsupportedMessagesGetNotSupportedOrRejectByRevision) {
    struct Case {
        uint8_t revision;
        const char* answer;
    };
    for(const Case c : {Case{2, "Not_Supported"}, Case{1, "Reject"}}) {
        SimPdSourceConfig config = charger();
        config.revision = c.revision;
        const SimResult r = with_source(config, [&](SimPdSource& source) {
            sim_harness_run_for(3 * kSimSecond);
            EXPECT_EQ(source.contract_mv(), 9000U);
            EXPECT_EQ(source.last_sink_revision(), c.revision);
            source.send_message(7, {});                   // Get_Source_Cap: not for a sink
            sim_harness_run_for(100 * kSimMillisecond);
            source.send_message(3, {0x50000000});         // BIST
            sim_harness_run_for(100 * kSimMillisecond);
            source.send_message(5, {0x00000000}, true);   // an extended message
            sim_harness_run_for(100 * kSimMillisecond);
            source.send_message(8, {});                   // Get_Sink_Cap
            sim_harness_run_for(100 * kSimMillisecond);
            const std::string trace = source.trace();
            EXPECT_EQ(count(trace, "SNK " + std::string(c.answer)), 3U) << trace;
            EXPECT_NE(trace.find("SNK Sink_Capabilities 5 0401912C 0402D12C"), std::string::npos) << trace;
        });
        EXPECT_NE(r.console.find("Unsupported control msg 7"), std::string::npos);
        EXPECT_NE(r.console.find("Unsupported data msg 3"), std::string::npos);
        EXPECT_NE(r.console.find("Unsupported ext msg 5"), std::string::npos);
    }
}

TEST(UsbPdSink, IgnoresOrDropsWhatASourceMustNotSend) {
    const SimResult r = with_source(charger(), [](SimPdSource& source) {
        sim_harness_run_for(3 * kSimSecond);
        const size_t requests = count(source.trace(), "SNK Request");
        const auto message = [](uint16_t header) {
            // One fixed object: 5 V 3 A.
            return std::vector<uint8_t>{static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                                        0x2C, 0x91, 0x01, 0x00};
        };
        // Capabilities sent in the sink's power role: not acknowledged, not taken.
        source.send_raw(message(source.header(1, 1) & ~(1U << 8)));
        sim_harness_run_for(100 * kSimMillisecond);
        // A broken CRC: a receive error, not acknowledged either (the source retries).
        source.send_raw(message(source.header(1, 1)), false);
        sim_harness_run_for(100 * kSimMillisecond);
        EXPECT_EQ(count(source.trace(), "SRC (no GoodCRC)"), 2U) << source.trace();
        // A header that promises two objects with one sent: acknowledged, then dropped.
        source.send_raw(message(source.header(1, 2)));
        sim_harness_run_for(100 * kSimMillisecond);
        EXPECT_EQ(count(source.trace(), "SNK Request"), requests) << source.trace();
        EXPECT_EQ(source.contract_mv(), 9000U);

        // The sink still listens: new capabilities, a new contract.
        source.send_message(1, {sim_pd_fixed_pdo(5000, 900)});
        sim_harness_run_for(500 * kSimMillisecond);
        EXPECT_NE(source.trace().find(" 1301685A\n"), std::string::npos) << source.trace();
        EXPECT_EQ(reports().back(), std::make_pair(5000U, 900U));
    });
    EXPECT_EQ(count(r.console, "[UsbPD] \033[0mRx error"), 3U) << r.console;
    EXPECT_EQ(count(r.console, "Bad message length 6"), 1U);
}

// A source that never offers gets the hard resets a sink sends for want of
// capabilities (after tTypeCSinkWaitCap, each once VBUS is back), two of them; then the
// Type-C current stays. Both lines advertising is no attachment at all.
TEST(UsbPdSink, PassiveOnlyWithoutPdOrWithBothLines) {
    struct Case {
        const char* name;
        bool speaks_pd;
        bool both_lines;
        uint8_t cc_line;
        uint32_t passive_ma;
        size_t hard_resets;  // sent for want of capabilities
    };
    for(const Case c : {Case{"source without PD", false, false, 1, 1500, 2}, Case{"both lines", true, true, 0, 500, 0}}) {
        SimPdSourceConfig config = charger(1, 2);
        config.speaks_pd = c.speaks_pd;
        config.both_lines = c.both_lines;
        const SimResult r = with_source(config, [&](SimPdSource& source) {
            sim_harness_run_for(6 * kSimSecond);
            ASSERT_FALSE(g_usb_pd_reports.empty());
            for(const auto& report : reports()) EXPECT_EQ(report, std::make_pair(5000U, c.passive_ma)) << c.name;
            EXPECT_EQ(capabilities().cc_line, c.cc_line) << c.name;
            EXPECT_EQ(source.trace().find("SNK "), std::string::npos) << c.name << "\n" << source.trace();
            EXPECT_EQ(source.vbus_mv(), 5000U) << c.name;
        });
        EXPECT_EQ(count(r.console, "No source capabilities\r\n"), c.hard_resets) << c.name << "\n" << r.console;
        EXPECT_EQ(count(r.console, "Sending HRST"), c.hard_resets) << c.name;
        EXPECT_EQ(count(r.console, "No source capabilities, staying at 1500 mA"), c.hard_resets > 0 ? 1U : 0U);
    }
}


// A message without GoodCRC goes again when tReceive (0.9 to 1.1 ms from its end on the
// wire) is over, within tRetry (195 us), with the same id: timed in microseconds, not in
// the kernel's ticks.
TEST(UsbPdSink, RetriesWhenTReceiveEndsWithoutGoodCrc) {
    with_source(charger(), [](SimPdSource& source) {
        sim_harness_run_for(3 * kSimSecond);
        source.drop_goodcrc(2);
        source.send_message(1, kCharger);
        sim_harness_run_for(500 * kSimMillisecond);
        const std::vector<uint64_t>& gaps = source.sink_retry_gaps_ns();
        ASSERT_EQ(gaps.size(), 2U) << source.trace();
        for(uint64_t gap : gaps) {
            EXPECT_GE(gap, 900 * kSimMicrosecond);
            EXPECT_LE(gap, (1100 + 195) * kSimMicrosecond);
        }
        EXPECT_EQ(count(source.trace(), "SNK Request 2 1304B12C"), 3U) << source.trace();
        EXPECT_EQ(reports().back(), std::make_pair(9000U, 2000U)) << source.trace();
    });
}

// VBUS on a cable without Rp: no Type-C event ever comes. The engine starts all the same
// and leaves the input at 5 V with the default USB current, attached to no line.
TEST(UsbPdSink, ACableWithoutRpLeavesTheTypeCCurrent) {
    SimPdSourceConfig config = charger();
    config.advertisement = 0;
    config.speaks_pd = false;
    const SimResult r = with_source(config, [](SimPdSource& source) {
        sim_harness_run_for(2 * kSimSecond);
        EXPECT_EQ(reports(), (Reports{{5000, 500}}));
        EXPECT_EQ(capabilities().cc_line, 0);
        EXPECT_EQ(source.vbus_mv(), 5000U);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Running) << r.message;
}

// What a source does besides offering and accepting, against the contract the sink keeps.
// Each from a 9 V contract (the source's messages take new ids), then two more seconds.
struct SourceCase {
    const char* name;
    void (*before)(SimPdSource&);  // at power-on
    void (*act)(SimPdSource&);     // once the 9 V contract stands
    uint32_t contract_mv;          // what the source gives at the end
    std::pair<uint32_t, uint32_t> last_report;
    std::vector<std::string> in_trace;  // lines the trace shows after the act, in order
    size_t new_requests;                // Requests the sink sent after the act
    const char* log = nullptr;          // a line the engine logs
    size_t hard_resets = 1;             // in the whole trace (the sink's at start is one)
    uint32_t standby_ma = 0;            // the last standby limit (0: not checked)
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

void no_setup(SimPdSource&) {}
void offer_again(SimPdSource& source) { source.send_message(1, kCharger); }

const SourceCase kSourceCases[] = {
    // Accept with the ids started again, then the capabilities anew: 5 V, then 9 V.
    {"soft reset", no_setup, [](SimPdSource& s) { s.send_soft_reset(); }, 9000, {9000, 2000},
     {"SRC Soft_Reset 0", "SNK GoodCRC 0", "SNK Accept 0", "SRC Source_Capabilities 1", "SNK Request 1 1304B12C",
      "SNK Request 2 230320C8"},
     2},
    // Informational: no answer at all.
    {"ping", no_setup, [](SimPdSource& s) { s.send_ping(); }, 9000, {9000, 2000}, {"SRC Ping", "SNK GoodCRC"}, 0},
    // Wait: the same Request again after tSinkRequest.
    {"wait", [](SimPdSource& s) { s.wait_requests(1); }, no_setup, 9000, {9000, 2000}, {}, 0, "Request must wait"},
    // Reject: the 9 V contract stays.
    {"reject",
     no_setup,
     [](SimPdSource& s) {
         s.reject_requests(1);
         offer_again(s);
     },
     9000, {9000, 2000}, {"SRC Source_Capabilities", "SNK Request", "SRC Reject"}, 1, "Request rejected"},
    // The Request's GoodCRC is lost: the sink sends it again with the same id.
    {"lost GoodCRC",
     no_setup,
     [](SimPdSource& s) {
         s.drop_goodcrc(1);
         offer_again(s);
     },
     9000, {9000, 2000}, {"SNK Request 2 1304B12C", "SRC (no GoodCRC)", "SNK Request 2 1304B12C", "SRC Accept"}, 3},
    // The sink's GoodCRC is lost: the source repeats its capabilities with the same id,
    // and the sink asks once.
    {"repeated message",
     no_setup,
     [](SimPdSource& s) {
         s.ignore_goodcrc(1);
         offer_again(s);
     },
     9000, {9000, 2000}, {"SRC (GoodCRC lost)", "SRC Source_Capabilities 5", "SNK GoodCRC 5", "SNK Request"}, 2,
     "Repeated message 5 dropped"},
    // No answer to the Request within tSenderResponse: Hard Reset, then all anew.
    {"no answer to a request",
     no_setup,
     [](SimPdSource& s) {
         s.ignore_requests(1);
         offer_again(s);
     },
     9000, {9000, 2000}, {"SRC (Request ignored)", "SNK Hard_Reset", "VBUS 5000", "SNK Request", "VBUS 9000"}, 3,
     "No answer to Request", 2},
    // Accept without PS_RDY within tPSTransition: Hard Reset. Meanwhile the input takes
    // the standby power only (2.5 W at 9 V).
    {"no PS_RDY",
     no_setup,
     [](SimPdSource& s) {
         s.withhold_ps_rdy(1);
         offer_again(s);
     },
     9000, {9000, 2000}, {"SRC Accept", "SRC (no PS_RDY)", "SNK Hard_Reset", "VBUS 9000"}, 3, "No PS_RDY", 2, 277},
    // Forty messages back to back: each gets its GoodCRC, then the source is heard again.
    {"flood",
     no_setup,
     [](SimPdSource& s) {
         for(int i = 0; i < 40; ++i) s.send_ping();
         offer_again(s);
     },
     9000, {9000, 2000}, {"SRC Ping", "SRC Source_Capabilities", "SNK Request"}, 2},
};

class UsbPdSource : public testing::TestWithParam<SourceCase> {};

TEST_P(UsbPdSource, TheSinkAnswersAsTheProtocolSays) {
    const SourceCase& c = GetParam();
    const SimResult r = with_source(charger(), [&c](SimPdSource& source) {
        c.before(source);
        sim_harness_run_for(3 * kSimSecond);
        ASSERT_EQ(source.contract_mv(), 9000U) << source.trace();
        const size_t from = source.trace().size();
        const size_t requests = count(source.trace(), "SNK Request");
        c.act(source);
        sim_harness_run_for(2 * kSimSecond);
        const std::string trace = source.trace();
        EXPECT_EQ(source.contract_mv(), c.contract_mv) << trace;
        ASSERT_FALSE(g_usb_pd_reports.empty());
        EXPECT_EQ(reports().back(), c.last_report) << trace;
        size_t at = from;
        for(const std::string& line : c.in_trace) {
            at = trace.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << " (in order) in\n" << trace.substr(from);
        }
        EXPECT_EQ(count(trace, "SNK Request") - requests, c.new_requests) << trace.substr(from);
        EXPECT_EQ(count(trace, "SNK Not_Supported"), 0U) << trace;
        EXPECT_EQ(count(trace, "Hard_Reset"), c.hard_resets) << trace;
        if(c.standby_ma != 0) {
            ASSERT_FALSE(g_usb_pd_standby.empty());
            EXPECT_EQ(g_usb_pd_standby.back().current, c.standby_ma);
        }
    });
    EXPECT_EQ(r.console.find("Queue full"), std::string::npos);
    if(c.log != nullptr) {
        EXPECT_NE(r.console.find(c.log), std::string::npos) << r.console;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, UsbPdSource, testing::ValuesIn(kSourceCases),
                         [](const testing::TestParamInfo<SourceCase>& info) {
                             std::string name = info.param.name;
                             for(char& ch : name) {
                                 if(!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

}  // namespace
