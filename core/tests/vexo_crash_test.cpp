// The crash report on the simulated board: its text and order from a thread, from an
// interrupt and from main, the message codes, and crashes where the log cannot take part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>
#include <string>

#include "core/check.h"
#include "core/memmgr.h"
#include "core/tests/sync_scenario.h"
#include "core/vexo.h"
#include "core/vexo_log.h"
#include "hal/vexo_hal_interrupt.h"

using sync_scenario::record;
using sync_scenario::records;
using sync_scenario::run;
using testing::HasSubstr;
using testing::Not;

namespace {

void to_console(const uint8_t* data, size_t size, void*) {
    sim_console_write(data, size);
}

void route_log() {
    vexo_log_add_handler({to_console, nullptr});
}

// The whole report, found in `console`: `origin` and `message` literally, register values
// as any hexadecimal number, and the figures (stack watermark when `watermark`, heap free,
// heap watermark) handed back in order. Empty when the console holds no such report.
std::vector<unsigned long> report_figures(const std::string& console, const std::string& origin,
                                          const std::string& message, bool watermark) {
    // Literal pieces; between two pieces stands one number.
    std::vector<std::string> pieces = {"\r\n\033[0;31m[CRASH]" + origin + message + "\r\n\tr0 : "};
    for(int n = 1; n < 12; ++n) pieces.push_back("\r\n\tr" + std::to_string(n) + " : ");
    pieces.push_back("\r\n\tlr : ");
    if(watermark) pieces.push_back("\r\n\tstack watermark: ");
    pieces.push_back("\r\n\t     heap total: 2128168\r\n\t      heap free: ");
    pieces.push_back("\r\n\t heap watermark: ");
    pieces.push_back("\r\n\nNo additional crash handler defined.\r\n"
                     "\r\nSystem halted. Connect debugger for more info\r\n\033[0m\r\n");
    size_t at = console.find(pieces[0]);
    if(at == std::string::npos) return {};
    at += pieces[0].size();
    std::vector<unsigned long> numbers;
    for(size_t i = 1; i < pieces.size(); ++i) {
        const size_t end = console.find_first_not_of("0123456789abcdef", at);
        if(end == at || end == std::string::npos || console.compare(end, pieces[i].size(), pieces[i]) != 0) return {};
        numbers.push_back(std::stoul(console.substr(at, end - at), nullptr, i <= 13 ? 16 : 10));
        at = end + pieces[i].size();
    }
    // Registers out, figures in.
    return {numbers.begin() + 13, numbers.end()};
}

// "@key value" of the records.
unsigned long recorded(const SimResult& r, const std::string& key) {
    for(const std::string& line : records(r)) {
        if(line.rfind(key + " ", 0) == 0) return std::stoul(line.substr(key.size() + 1));
    }
    ADD_FAILURE() << "no record " << key;
    return 0;
}

void (*g_crash)();

TEST(VexoCrash, ReportFromAThreadNamesItAndShowsItsStackAndTheHeap) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    SimResult r = run([] {
        route_log();
        spawn("Gui", VexoThreadPriorityHigh, [](void*) {
            record("stack %lu", (unsigned long)uxTaskGetStackHighWaterMark(nullptr));
            record("free %zu", xPortGetFreeHeapSize());
            record("lowest %zu", xPortGetMinimumEverFreeHeapSize());
            vexo_check(false);
        });
    });
    EXPECT_EQ(r.outcome, SimOutcome::Halted);
    EXPECT_EQ(r.message, "vexo_check failed");
    const std::vector<unsigned long> figures = report_figures(r.console, "[Gui] ", "vexo_check failed", true);
    ASSERT_EQ(figures.size(), 3u) << r.console;
    EXPECT_EQ(figures[0], 4 * recorded(r, "stack"));
    EXPECT_EQ(figures[1], recorded(r, "free"));
    EXPECT_EQ(figures[2], recorded(r, "lowest"));
    // Nothing after the report: the device halts, it does not restart.
    EXPECT_EQ(r.console.substr(r.console.size() - 6), "\033[0m\r\n");
}

TEST(VexoCrash, MessageCodesAndTextsAreReportedAsTheirText) {
    SimExpectHalt halt;  // every case ends in the crash report
    struct Case {
        void (*crash)();
        const char* text;
    };
    static const Case kCases[] = {
        {[] { vexo_crash(); }, "Fatal Error"},
        {[] { vexo_assert(1 + 1 == 3); }, "vexo_assert failed"},
        {[] { vexo_check(1 + 1 == 3); }, "vexo_check failed"},
        {[] { vexo_crash("Storage lost"); }, "Storage lost"},
    };
    for(const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        g_crash = c.crash;
        SimResult r = run([] {
            route_log();
            g_crash();
        });
        EXPECT_EQ(r.message, c.text);
        EXPECT_EQ(report_figures(r.console, "[Scenario] ", c.text, true).size(), 3u) << r.console;
    }
}

int g_line;

TEST(VexoCrash, ReportFromAnInterruptNamesTheExceptionAndHasNoStackLine) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    // A line the board layer names and one beyond the chip's lines, which has no name.
    for(int line : {40, 150}) {
        const uint8_t exception = uint8_t(16 + line);
        const char* name = vexo_hal_interrupt_get_name(exception);
        const std::string origin = "[ISR " + (name ? std::string(name) : std::to_string(exception)) + "] ";
        SCOPED_TRACE(origin);
        if(line == 150) {
            EXPECT_EQ(name, nullptr);
        }
        g_line = line;
        SimResult r = run([] {
            route_log();
            const auto line = static_cast<IRQn_Type>(g_line);
            NVIC_SetVector(line, [] { vexo_check(false); });
            NVIC_SetPriority(line, 6);
            NVIC_EnableIRQ(line);
            NVIC_SetPendingIRQ(line);
            vTaskDelay(1);
        });
        EXPECT_EQ(r.outcome, SimOutcome::Halted);
        EXPECT_EQ(report_figures(r.console, origin, "vexo_check failed", false).size(), 2u) << r.console;
        EXPECT_THAT(r.console, Not(HasSubstr("stack watermark")));
    }
}

TEST(VexoCrash, ReportBeforeTheSchedulerRunsComesFromMain) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    SimResult r = sim_test_run([] {
        vexo_init();
        route_log();
        vexo_crash("early");
    });
    EXPECT_EQ(r.outcome, SimOutcome::Halted);
    EXPECT_EQ(report_figures(r.console, "[main] ", "early", false).size(), 2u) << r.console;
}

// Where the report cannot be written the device halts all the same, with its message.
TEST(VexoCrash, DeviceHaltsWhenTheReportCannotBeWritten) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    static const SimEntry kEntries[] = {
        // Before the log exists.
        [] { vexo_crash("before the log"); },
        // Inside a handler, while the thread holds the log mutex.
        [] {
            vexo_init();
            vexo_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                                      sim_console_write(data, size);
                                      vexo_crash("in a handler");
                                  },
                                  nullptr});
            spawn("Writer", VexoThreadPriorityNormal, [](void*) { VEXO_LOG_I("T", "line"); });
            vexo_run();
        },
    };
    static const char* const kMessages[] = {"before the log", "in a handler"};
    for(size_t i = 0; i < 2; ++i) {
        SimResult r = sim_test_run(kEntries[i]);
        EXPECT_EQ(r.outcome, SimOutcome::Halted);
        EXPECT_EQ(r.message, kMessages[i]);
        EXPECT_THAT(r.console, Not(HasSubstr("[CRASH]")));
    }
}

} // namespace
