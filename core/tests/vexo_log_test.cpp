// The log on the simulated board: level filtering, handler rules, the raw output
// helpers, the exact line format and raw output from interrupts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/tests/sync_scenario.h"
#include "core/vexo_log.h"

using sync_scenario::in_interrupt;
using sync_scenario::record;
using sync_scenario::records;
using sync_scenario::run;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// A handler that shows every call on the console as "<context|bytes>", so a test sees
// each call, its bytes and the order of the handlers.
void framed(const uint8_t* data, size_t size, void* context) {
    // The bytes are copied by explicit size because the data need not be null-terminated; the
    // context must point to a C string.
    const std::string call =
        std::string("<") + static_cast<const char*>(context) + "|" + std::string(reinterpret_cast<const char*>(data), size) + ">\n";
    sim_console_write(call.data(), call.size());
}

// These are plain char arrays rather than literals because the handler context is a non-const
// pointer. The labels tell handlers A and B apart on the console.
char kA[] = "A";
char kB[] = "B";
const VexoLogHandler kHandlerA = {framed, kA};
const VexoLogHandler kHandlerB = {framed, kB};

// Counts occurrences of part, resuming one character after each match, so overlapping matches
// count too. A text without the part gives 0.
size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(VexoLog, LinesAboveTheLevelMakeNoHandlerCall) {
    // Default is listed first: reading it back gives 4, the same as Info. Every other setting
    // reads back as itself.
    static constexpr VexoLogLevel kSettings[] = {VexoLogLevelDefault, VexoLogLevelNone, VexoLogLevelError,
                                                 VexoLogLevelWarn,    VexoLogLevelInfo, VexoLogLevelDebug,
                                                 VexoLogLevelTrace};
    SimResult r = run([] {
        vexo_log_add_handler(kHandlerA);
        record("initial %d", vexo_log_get_level());
        for(VexoLogLevel setting : kSettings) {
            vexo_log_set_level(setting);
            record("set %d: %d", setting, vexo_log_get_level());
            for(int level = VexoLogLevelError; level <= VexoLogLevelTrace; ++level) {
                // Every level from Error to Trace is tried under each setting. The message carries
                // both numbers, so each line can be found afterwards.
                vexo_log_print_format(VexoLogLevel(level), "T", "s%d-l%d", setting, level);
            }
        }
    });
    EXPECT_THAT(records(r), ElementsAre("initial 4", "set 0: 4", "set 1: 1", "set 2: 2", "set 3: 3", "set 4: 4",
                                        "set 5: 5", "set 6: 6", "end"));
    for(VexoLogLevel setting : kSettings) {
        // Default filters like Info. A line is written exactly when its level is no higher than
        // the effective setting; for example, Debug (5) under Warn (3) is dropped.
        const int effective = setting == VexoLogLevelDefault ? VexoLogLevelInfo : setting;
        for(int level = VexoLogLevelError; level <= VexoLogLevelTrace; ++level) {
            // The handler's bytes end in "\r\n" and framed appends ">\n", so the match is anchored
            // at the end of one handler call.
            const std::string line = "s" + std::to_string(setting) + "-l" + std::to_string(level) + "\r\n>\n";
            EXPECT_EQ(count_of(r.console, line), level <= effective ? 1u : 0u) << line;
        }
    }
}

TEST(VexoLog, LineIsTickColourLetterTagResetMessageAndLineEnd) {
    SimResult r = run([] {
        vexo_log_add_handler(kHandlerA);
        vexo_log_set_level(VexoLogLevelTrace);
        // Advancing 1234 ticks makes the stamp non-zero, so the check below shows the stamp is the
        // real tick count rather than a constant.
        vTaskDelay(1234);
        record("tick %lu", (unsigned long)xTaskGetTickCount());
        VEXO_LOG_E("Storage", "copied %d of %s", 3, "files");
        VEXO_LOG_W("Storage", "w");
        VEXO_LOG_I("Storage", "i");
        VEXO_LOG_D("Gui", "d");
        VEXO_LOG_T("Gui", "t");
    });
    const std::vector<std::string> lines = records(r);
    ASSERT_EQ(lines.size(), 2u);
    // Strips the "tick " prefix, leaving the decimal tick count that must open each line.
    const std::string tick = lines[0].substr(5);
    EXPECT_NE(tick, "0");
    // Each line reaches the handler in one call. Its parts are the tick, a space, and a colour
    // escape: red, yellow, green, blue or magenta for E, W, I, D or T. Then come the level letter
    // and tag in brackets, the reset escape, the message, and CR LF.
    EXPECT_THAT(r.console, HasSubstr("<A|" + tick + " \033[0;31m[E][Storage] \033[0mcopied 3 of files\r\n>\n"
                                     "<A|" + tick + " \033[0;33m[W][Storage] \033[0mw\r\n>\n"
                                     "<A|" + tick + " \033[0;32m[I][Storage] \033[0mi\r\n>\n"
                                     "<A|" + tick + " \033[0;34m[D][Gui] \033[0md\r\n>\n"
                                     "<A|" + tick + " \033[0;35m[T][Gui] \033[0mt\r\n>"));
}

TEST(VexoLog, HandlerIsListedOnceNewestFirstUntilRemoved) {
    SimResult r = run([] {
        // Adding returns 1 for a new handler and 0 for one already listed, so A is still called
        // only once per output.
        record("add A %d", vexo_log_add_handler(kHandlerA));
        record("add A again %d", vexo_log_add_handler(kHandlerA));
        record("add B %d", vexo_log_add_handler(kHandlerB));
        vexo_log_puts("one");
        record("remove A %d", vexo_log_remove_handler(kHandlerA));
        record("remove A again %d", vexo_log_remove_handler(kHandlerA));
        vexo_log_puts("two");
        record("remove B %d", vexo_log_remove_handler(kHandlerB));
        vexo_log_puts("three");
    });
    EXPECT_THAT(records(r), ElementsAre("add A 1", "add A again 0", "add B 1", "remove A 1", "remove A again 0",
                                        "remove B 1", "end"));
    // B, added last, is called before A. Both calls for "one" come before the "remove A" record,
    // which the console shows with an "@" prefix.
    EXPECT_THAT(r.console, HasSubstr("<B|one>\n<A|one>\n@remove A 1"));
    EXPECT_EQ(count_of(r.console, "|two>"), 1u);
    EXPECT_THAT(r.console, HasSubstr("<B|two>\n"));
    // Once no handler is left, output goes nowhere at all.
    EXPECT_THAT(r.console, Not(HasSubstr("three")));
}

TEST(VexoLog, NumbersAreWrittenWithoutPrefixOrLeadingZeros) {
    SimResult r = run([] {
        vexo_log_add_handler(kHandlerA);
        for(uint32_t value : {0u, 7u, 1234u, 4294967295u}) vexo_log_putu32(value);
        // Hex output is lower case, with no 0x and no leading zeros, so 0x1234 prints as "1234"
        // and 0x10 as "10".
        for(uint32_t value : {0u, 0x1234u, 0xDEADBEEFu, 0x10u}) vexo_log_puthex32(value);
    });
    EXPECT_THAT(r.console, HasSubstr("<A|0>\n<A|7>\n<A|1234>\n<A|4294967295>\n<A|0>\n<A|1234>\n<A|deadbeef>\n<A|10>\n"));
}

// The handler holds the log mutex while it runs; an interrupt that fires meanwhile
// must lose its raw output rather than interleave it with the line.
TEST(VexoLog, RawOutputFromAnInterruptIsDroppedWhileAThreadWritesALine) {
    SimResult r = run([] {
        // The handler reacts only to the bytes of the "slow" line. It fires an interrupt mid-call,
        // then blocks for a tick before returning.
        vexo_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                                  sim_console_write(data, size);
                                  if(std::string(reinterpret_cast<const char*>(data), size).find("slow") !=
                                     std::string::npos) {
                                      in_interrupt([] { vexo_log_puts("isr during line;"); });
                                      vTaskDelay(1);
                                  }
                              },
                              nullptr});
        VEXO_LOG_I("T", "slow");
        // Once the line is finished, raw output from an interrupt is written, but a formatted line
        // from an interrupt is not written at all.
        in_interrupt([] {
            vexo_log_puts("isr when free;");
            VEXO_LOG_I("T", "line from isr");
        });
        vTaskDelay(1);
    });
    EXPECT_THAT(r.console, HasSubstr("isr when free;"));
    EXPECT_THAT(r.console, Not(HasSubstr("isr during line;")));
    EXPECT_THAT(r.console, Not(HasSubstr("line from isr")));
}

TEST(VexoLog, InvalidArgumentsAreFatal) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    // Level 7 is past Trace, a handler needs a callback, and puts needs text. Each body runs in
    // its own scenario because the first fatal check stops the image.
    static void (*const kBodies[])() = {
        [] { vexo_log_set_level(VexoLogLevel(7)); },
        [] { vexo_log_add_handler({nullptr, nullptr}); },
        [] { vexo_log_puts(nullptr); },
    };
    for(auto body : kBodies) {
        SimResult r = run(body);
        EXPECT_EQ(r.outcome, SimOutcome::Halted);
        EXPECT_EQ(r.message, "vexo_check failed");
    }
}

} // namespace
