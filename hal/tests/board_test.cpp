// Board bring-up and the core hardware services on the peripheral models.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_thread.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/tests/board_scenario.h"
#include "hal/vexo_hal_board.h"
#include "hal/vexo_hal_gpio.h"
#include "hal/vexo_hal_interrupt.h"
#include "hal/vexo_hal_mpu.h"
#include "hal/vexo_hal_nvm.h"
#include "hal/vexo_hal_power.h"
#include "hal/vexo_hal_resources.h"
#include "hal/vexo_hal_rtc.h"
#include "hal/vexo_hal_version.h"
#include "platform/sim/board/sim_board.h"
#include "platform/sim/chip/sim_fault.h"
#include "platform/sim/chip/sim_flash.h"
#include "platform/sim/chip/sim_gpio.h"
#include "platform/sim/chip/sim_rcc.h"
#include "platform/sim/sim_memory.h"
#include "startup/tests/startup_log.h"
#include "task.h"

namespace {

using board_scenario::report;
using board_scenario::reported;

// Reads the RTC through the HAL and formats it as zero-padded "YYYY-MM-DD hh:mm:ss wd N". snprintf
// truncates to the 40-byte buffer. The RTC test compares this exact layout.
std::string datetime_text() {
    DateTime t;
    vexo_hal_rtc_get_datetime(&t);
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u wd %u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.weekday);
    return text;
}

// Reads back from the Init thread, after vexo_hal_init, what bring-up left in the clock, SysTick,
// MPU, option-byte and NVIC registers.
TEST(BringUp, ProgramsClockTreeProtectionAndOptionBytesAndLogsInitOk) {
    const SimResult r = board_scenario::run([] {
        // LOAD holds the reload count minus one. So 159999 against a 160000000 Hz core is 160000
        // cycles, one tick per millisecond. The first figure is 1 only when the SWS field shows
        // PLL1 as the running system clock.
        report("sysclk pll1 " + std::to_string((RCC->CFGR1 & RCC_CFGR1_SWS_Msk) == RCC_CFGR1_SWS_PLL1) + " systick " +
               std::to_string(SysTick->LOAD) + " core " + std::to_string(SystemCoreClock));
        // The three answers run together into one word: read at 0x10 allowed (1), write at 0x10
        // refused (0), write into SRAM at 0x20000000 allowed (1). Together they give "mpu 101".
        report("mpu " + std::to_string(sim_mpu_allows(0x10, SimAccess::Read)) +
               std::to_string(sim_mpu_allows(0x10, SimAccess::Write)) +
               std::to_string(sim_mpu_allows(0x20000000, SimAccess::Write)));
        // Bit 28 of the option bytes as the flash model holds them after bring-up. It is expected
        // to be 0.
        report("pa15 pull-up option " + std::to_string((sim_flash_option_bytes() >> 28) & 1));
        // Mask 0x70000 covers SHCSR bits 16 to 18, the MemManage, BusFault and UsageFault enables.
        // All three must be set for the report to show 1. Lower NVIC numbers are more urgent, so
        // tamper at 0 outranks EXTI5 at 10.
        report("faults enabled " + std::to_string((SCB->SHCSR & 0x70000) == 0x70000) + " tamper priority " +
               std::to_string(NVIC_GetPriority(TAMP_IRQn)) + " exti priority " +
               std::to_string(NVIC_GetPriority(EXTI5_IRQn)));
    });
    // The run must end Idle, not Halted or Reset, within the default time limit.
    EXPECT_EQ(r.outcome, SimOutcome::Idle);
    EXPECT_EQ(reported(r.console),
              "sysclk pll1 1 systick 159999 core 160000000\n"
              "mpu 101\n"
              "pa15 pull-up option 0\n"
              "faults enabled 1 tamper priority 0 exti priority 10\n");
    // Serial control starts without a log port; start-up routes the log after bring-up,
    // so the bring-up's own lines reach no terminal, as on the device.
    std::vector<std::string> init_lines;
    // lines_of splits the console text into lines. The expected result is an empty list, so no
    // line may contain "Init OK".
    for(const auto& line : startup_test::lines_of(r.console)) {
        if(line.find("Init OK") != std::string::npos) init_lines.push_back(line);
    }
    EXPECT_EQ(init_lines, std::vector<std::string>{});
}

// Used where only the occupancy of a slot matters, not what the handler does.
void noop_isr(void*) {}

// One registry scenario run in the Init thread, with the outcome it must end in. The message is
// empty for Idle cases and the halt reason otherwise.
struct RegistryCase {
    const char* name;
    void (*body)();
    SimOutcome outcome;
    const char* message;
};

class InterruptRegistry : public testing::TestWithParam<RegistryCase> {};

// c is static so the captureless lambda given to run can reach the current parameter. It is
// overwritten before each run.
TEST_P(InterruptRegistry, ChecksItsSlots) {
    static RegistryCase c;
    c = GetParam();
    // The halt expectation is built only for cases meant to halt, and lives in the optional for
    // the whole run.
    std::optional<SimExpectHalt> halt;
    if(c.outcome == SimOutcome::Halted) halt.emplace();
    const SimResult r = board_scenario::run([] { c.body(); });
    EXPECT_EQ(r.outcome, c.outcome) << r.console;
    EXPECT_EQ(r.message, c.message);
    if(c.outcome == SimOutcome::Idle) {
        // "isr 7" proves the third registration's context pointer reached the handler, which only
        // works if registering nullptr freed the slot. 10 is the priority set_isr leaves on the
        // line.
        EXPECT_EQ(reported(r.console), "isr 7 priority 10\n");
    }
}

// Written only by the ClearAndRegisterAgain handler from its context pointer. It stays 0 until
// that handler runs.
int g_context_seen = 0;

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptRegistry,
    testing::Values(
        RegistryCase{"ClearAndRegisterAgain",
                     [] {
                         // Static so the pointer handed over as context is still valid when the
                         // interrupt fires after this lambda's frame.
                         static int context = 7;
                         vexo_hal_interrupt_set_isr(VexoHalInterruptIdUsart2, noop_isr, nullptr);
                         // Registering nullptr clears the slot. Without this step the next
                         // registration would hit the same check that TwiceIsFatal expects to
                         // fail.
                         vexo_hal_interrupt_set_isr(VexoHalInterruptIdUsart2, nullptr, nullptr);
                         vexo_hal_interrupt_set_isr(
                             VexoHalInterruptIdUsart2, [](void* ctx) { g_context_seen = *static_cast<int*>(ctx); },
                             &context);
                         // Pending the line runs the handler before the report reads
                         // g_context_seen. The expected text shows 7 there, not 0.
                         NVIC_SetPendingIRQ(USART2_IRQn);
                         report("isr " + std::to_string(g_context_seen) + " priority " +
                                std::to_string(NVIC_GetPriority(USART2_IRQn)));
                     },
                     SimOutcome::Idle, ""},
        RegistryCase{"TwiceIsFatal",
                     [] {
                         // A second registration on an occupied slot, with no clear between, must
                         // halt with "vexo_check failed".
                         vexo_hal_interrupt_set_isr(VexoHalInterruptIdUsart2, noop_isr, nullptr);
                         vexo_hal_interrupt_set_isr(VexoHalInterruptIdUsart2, noop_isr, nullptr);
                     },
                     SimOutcome::Halted, "vexo_check failed"},
        RegistryCase{"IdOutOfRange",
                     [] { vexo_hal_interrupt_set_isr(VexoHalInterruptIdMax, noop_isr, nullptr); },
                     SimOutcome::Halted, "vexo_check failed"},
        RegistryCase{"PriorityOutOfRange",
                     [] {
                         // A priority cast from 4 lies outside what set_isr_ex accepts, so the
                         // check halts before anything is registered.
                         vexo_hal_interrupt_set_isr_ex(VexoHalInterruptIdUsart2, static_cast<VexoHalInterruptPriority>(4),
                                                       noop_isr, nullptr);
                     },
                     SimOutcome::Halted, "vexo_check failed"},
        RegistryCase{"FiresWithoutHandler",
                     [] {
                         // USART1 has no registered handler, so enabling and pending it ends in
                         // the "Unhandled interrupt" halt.
                         NVIC_EnableIRQ(USART1_IRQn);
                         NVIC_SetPendingIRQ(USART1_IRQn);
                     },
                     SimOutcome::Halted, "Unhandled interrupt"}),
    [](const testing::TestParamInfo<RegistryCase>& info) { return info.param.name; });

// Names are indexed by exception number: 4 and 15 are core exceptions, and 16 is the first
// external line. Reserved 7 has no name, nor does 79, one past USART2 at 78.
TEST(Interrupt, NamesCoreExceptionsAndTheFirstLines) {
    EXPECT_STREQ(vexo_hal_interrupt_get_name(4), "MemMgmt");
    EXPECT_STREQ(vexo_hal_interrupt_get_name(15), "SysTick");
    EXPECT_STREQ(vexo_hal_interrupt_get_name(16), "WWDG");
    EXPECT_STREQ(vexo_hal_interrupt_get_name(78), "USART2");
    EXPECT_EQ(vexo_hal_interrupt_get_name(7), nullptr);
    EXPECT_EQ(vexo_hal_interrupt_get_name(79), nullptr);
}

// Port E pin 3 as a one-bit mask. The sim calls address the same pin as port index 4 and pin
// number 3.
const GpioPin kButton = {GPIOE, 1U << 3};
// Counts callback calls over the whole scenario, so each report shows a running total.
int g_edges = 0;

// The counts trace as follows. Rising-edge mode sees one edge per pulse (1), rise-and-fall mode
// adds both edges of the next pulse (3), and output mode adds none (still 3).
TEST(Gpio, PinInterruptsFollowTheModeAndStopWhenThePinBecomesAnOutput) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    const SimResult r = board_scenario::run([] {
        // A pulse is one rising and one falling edge. The 1 ms after each edge lets the edge be
        // handled before the next step.
        auto pulse = [] {
            sim_gpio_drive(4, 3, SimGpioDrive::High);
            vexo_delay_ms(1);
            sim_gpio_drive(4, 3, SimGpioDrive::Low);
            vexo_delay_ms(1);
        };
        vexo_hal_gpio_init(&kButton, GpioModeInterruptRise, GpioPullDown, GpioSpeedLow);
        vexo_hal_gpio_add_int_callback(&kButton, [](void*) { ++g_edges; }, nullptr);
        pulse();
        report("rise " + std::to_string(g_edges));
        // After changing the mode, enable_int_callback is called again. The count of 3 shows
        // callbacks resume this way on the re-initialised pin.
        vexo_hal_gpio_init(&kButton, GpioModeInterruptRiseFall, GpioPullDown, GpioSpeedLow);
        vexo_hal_gpio_enable_int_callback(&kButton);
        pulse();
        report("rise and fall " + std::to_string(g_edges));
        // Once the pin is an output, its own writes and the outside drive must not reach the
        // callback.
        vexo_hal_gpio_init_simple(&kButton, GpioModeOutputPushPull);
        vexo_hal_gpio_write(&kButton, true);
        vexo_hal_gpio_write(&kButton, false);
        // Releasing the outside drive leaves the level to the pin's own output, last written low,
        // which gives "level 0".
        sim_gpio_drive(4, 3, SimGpioDrive::Released);
        report("as output " + std::to_string(g_edges) + " level " + std::to_string(sim_gpio_level(4, 3)));
        // Pin 3's alternate function sits in AFR[0] bits 12 to 15, four bits per pin, so it must
        // read 7. Mode 2 is the alternate-function mode value. PUPD[4] bit 3 is the standby
        // pull-up for port E pin 3, set here by GpioPullUp.
        vexo_hal_gpio_init_ex(&kButton, GpioModeAltFunctionOpenDrain, GpioPullUp, GpioSpeedHigh, GpioAltFn7USART6);
        report("af " + std::to_string((GPIOE->AFR[0] >> 12) & 0xF) + " mode " + std::to_string(sim_gpio_mode(4, 3)) +
               " standby pull-up " + std::to_string((PWR->PUPD[4].PUCR >> 3) & 1));
        // Passing an alternate-function mode to vexo_hal_gpio_init is the misuse that ends the run
        // with the fatal check, after all four reports.
        vexo_hal_gpio_init(&kButton, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow);
    });
    // Every report is written before the halting call, so the console is checked in full even
    // though the run halts.
    EXPECT_EQ(reported(r.console), "rise 1\nrise and fall 3\nas output 3 level 0\naf 7 mode 2 standby pull-up 1\n");
    EXPECT_EQ(r.outcome, SimOutcome::Halted);  // the alternate-function mode through vexo_hal_gpio_init
    EXPECT_EQ(r.message, "vexo_check failed");
}

TEST(Gpio, InvalidPinIsFatal) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    const SimResult r = board_scenario::run([] {
        // Mask 0x3 names pins 0 and 1 at once. A pin must be a single bit, so init halts with
        // "Invalid argument".
        const GpioPin two_bits = {GPIOA, 0x3};
        vexo_hal_gpio_init_simple(&two_bits, GpioModeInput);
    });
    EXPECT_EQ(r.message, "Invalid argument");
}

// before is copied into backup SRAM before power-on. expected is the one line the body reports
// after bring-up.
struct NvmCase {
    const char* name;
    NvmData before;
    const char* expected;
};

class RetainedArea : public testing::TestWithParam<NvmCase> {};

// Bring-up keeps the retained area when it is valid and otherwise resets it to defaults. The log
// level and the debug bits in DBGMCU->CR follow whatever the area then holds.
TEST_P(RetainedArea, ResetsUnlessValidAndSetsTheLogLevel) {
    static NvmCase c;
    c = GetParam();
    const SimResult r = board_scenario::run(
        [] {
            // Read straight from the backup SRAM model, so the line shows what bring-up left
            // there, not what prepare wrote.
            const NvmData* nvm = reinterpret_cast<const NvmData*>(sim_BKPSRAM);
            char text[96];
            std::snprintf(text, sizeof text, "magic %08X version %u flags %u boot %u level %d debug %u",
                          static_cast<unsigned>(nvm->magic), static_cast<unsigned>(nvm->version),
                          static_cast<unsigned>(nvm->flags), vexo_hal_nvm_get_boot_mode(), vexo_log_get_level(),
                          static_cast<unsigned>(DBGMCU->CR & 6));
            report(text);
        },
        [] { *reinterpret_cast<NvmData*>(sim_BKPSRAM) = c.before; });
    EXPECT_EQ(reported(r.console), std::string(c.expected) + "\n");
}

// OtherVersion differs from ValidWithDebug only in version 2, yet comes out exactly like Empty. A
// matching magic alone does not keep the area.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetainedArea,
    testing::Values(NvmCase{"Empty", {}, "magic B00B0005 version 1 flags 0 boot 0 level 4 debug 0"},
                    NvmCase{"ValidWithDebug",
                            {VEXO_HAL_NVM_MAGIC, 1, 1U << VexoHalNvmFlagDebug, VexoHalNvmBootModeUpdate, 5, 6},
                            "magic B00B0005 version 1 flags 1 boot 1 level 5 debug 6"},
                    NvmCase{"OtherVersion",
                            {VEXO_HAL_NVM_MAGIC, 2, 1U << VexoHalNvmFlagDebug, VexoHalNvmBootModeUpdate, 5, 6},
                            "magic B00B0005 version 1 flags 0 boot 0 level 4 debug 0"}),
    [](const testing::TestParamInfo<NvmCase>& info) { return info.param.name; });

// printout is a piece of text the console must contain. message is the halt reason the crash
// report must end in.
struct FaultCase {
    const char* name;
    void (*body)();
    const char* printout;
    const char* message;
};

class Faults : public testing::TestWithParam<FaultCase> {};

// Each body raises one fault from the Init thread. The handler prints its cause between the red
// and reset colour sequences and halts with the fault's name.
TEST_P(Faults, PrintTheirCauseAndHalt) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    static FaultCase c;
    c = GetParam();
    const SimResult r = board_scenario::run([] { c.body(); });
    EXPECT_EQ(r.outcome, SimOutcome::Halted);
    EXPECT_EQ(r.message, c.message);
    EXPECT_NE(r.console.find(c.printout), std::string::npos) << r.console;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Faults,
    testing::Values(
        FaultCase{"NullWrite", [] { sim_cpu_access(0x10, SimAccess::Write); },
                  "\r\n\033[0;31mMem fault:\r\n - data access violation\r\n -- at 0x00000010\r\n"
                  " -- NULL pointer dereference\033[0m\r\n",
                  "MemManage"},
        FaultCase{"StackGuard",
                  [] {
                      // A stack in the heap, whose bus address is 0x20080010.
                      vexo_hal_mpu_set_stack_protection(static_cast<uint32_t*>(sim_memory_host_pointer(0x20080010, 32)));
                      sim_cpu_access(0x20080030, SimAccess::Write);  // below the guard: fine
                      // The guard starts at the stack bottom 0x20080010 rounded up to 64, which is
                      // 0x20080040, and spans 32 bytes to 0x2008005F. 0x20080030 lies below it and
                      // passes, while 0x20080044 lies inside and faults.
                      sim_cpu_access(0x20080044, SimAccess::Write);
                  },
                  " - data access violation\r\n -- at 0x20080044\r\n -- MPU fault, possibly stack overflow\033[0m\r\n",
                  "MemManage"},
        FaultCase{"ExecuteNullPage", [] { sim_cpu_access(0x200, SimAccess::Execute); },
                  "Mem fault:\r\n - instruction access violation\r\n\033[0m\r\n", "MemManage"},
        FaultCase{"BusAtZero", [] { sim_fault_raise_bus(SCB_CFSR_PRECISERR, true, 0); },
                  "\r\n\033[0;31mBus fault:\r\n - precise data access\r\n -- at 0x00000000\r\n"
                  " -- NULL pointer dereference\033[0m\r\n",
                  "BusFault"},
        FaultCase{"Usage", [] { sim_fault_raise_usage(SCB_CFSR_DIVBYZERO | SCB_CFSR_UNDEFINSTR); },
                  "\r\n\033[0;31mUsage fault\r\n - division by zero\r\n - undefined instruction\r\n\033[0m",
                  "UsageFault"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The stack guard as the MPU holds it for the running thread, next to where that
// thread's own stack says it belongs.
struct GuardSample {
    // Converted to a bus address so it compares directly with the addresses held in MPU registers.
    uint32_t stack_bottom;  // as the bus sees it
    // The stack bottom rounded up to a 64-byte boundary.
    uint32_t expected;
    // Base of the stack region as RBAR holds it, with the attribute bits masked off.
    uint32_t base;
    // Last byte address of that region.
    uint32_t limit;
};

// Works out where the calling thread's guard should be from its own stack start, then reads the
// stack region back from the MPU.
GuardSample sample_guard() {
    GuardSample g{};
    g.stack_bottom = vexo_hal_board_bus_address(pxTaskGetStackStart(nullptr));
    // Adding 63 and clearing the low six bits rounds up. For example, 0x20080010 becomes
    // 0x2008004F, which masks to 0x20080040, and a bottom already on a boundary stays put.
    g.expected = (g.stack_bottom + 63U) & ~63U;
    // RNR selects the region that RBAR and RLAR show. The critical section stops a thread switch,
    // which rewrites the guard, from landing between the select and the reads.
    vexo::CriticalSection critical;
    MPU->RNR = VexoHalMpuRegionStack;
    g.base = MPU->RBAR & MPU_RBAR_BASE_Msk;
    // RLAR drops the low five bits of the limit. OR-ing 0x1F restores the last byte, so a guard at
    // 0x20080040 reads as 0x2008005F.
    g.limit = (MPU->RLAR & MPU_RLAR_LIMIT_Msk) | 0x1F;
    return g;
}

// The three flags report the following. The guard is exactly 32 bytes at the expected place, the
// stack bottom lies in 0x20000000 to 0x2026FFFF, and the MPU model refuses writes to the guard.
std::string guard_text(const char* who, const GuardSample& g) {
    return std::string(who) + " follows " + std::to_string(g.base == g.expected && g.limit == g.expected + 31) +
           " in sram " + std::to_string(g.stack_bottom >= 0x20000000 && g.stack_bottom < 0x20270000) +
           " read-only " + std::to_string(!sim_mpu_allows(g.expected, SimAccess::Write));
}

// The Init thread starts another thread and lets it run; the switches in both
// directions move the guard. With `overrun`, the other thread writes into its guard.
SimResult run_guard_scenario(bool overrun) {
    // Static so the captureless lambdas run on the board can read it. It is set before every run.
    static bool s_overrun;
    s_overrun = overrun;
    return board_scenario::run([] {
        // Static so Other's body can compare against Init's sample while Init is switched out.
        static GuardSample init;
        init = sample_guard();
        report(guard_text("Init", init));
        // Other gets a 2048-byte stack. It checks that its guard moved off Init's and that Init's
        // guard address became writable, so only the running thread's guard is protected.
        VexoThread* other = vexo_thread_alloc_ex("Other", 2048, [](void*) -> int32_t {
            const GuardSample own = sample_guard();
            report(guard_text("Other", own) + " moved " + std::to_string(own.base != init.base) +
                   " Init's writable " + std::to_string(sim_mpu_allows(init.expected, SimAccess::Write)));
            if(s_overrun) {
                char at[16];
                // The target is 8 bytes into Other's guard, for example 0x…48 for a guard at
                // 0x…40. It is reported so the test can find the same address in the fault text.
                std::snprintf(at, sizeof at, "0x%08X", static_cast<unsigned>(own.expected + 8));
                report(std::string("overrun at ") + at);
                // The write lands inside the running thread's guard, so the run halts here with
                // MemManage.
                sim_cpu_access(own.expected + 8, SimAccess::Write);
            }
            return 0;
        }, nullptr);
        vexo_thread_start(other);
        vexo_delay_ms(1);  // Other runs (it is the more urgent one) and ends
        // After Other has ended, the guard must again match Init's stack.
        report(guard_text("Init again", sample_guard()));
    });
}

TEST(StackGuard, FollowsTheThreadThatRuns) {
    const SimResult r = run_guard_scenario(false);
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    EXPECT_EQ(reported(r.console),
              "Init follows 1 in sram 1 read-only 1\n"
              "Other follows 1 in sram 1 read-only 1 moved 1 Init's writable 1\n"
              "Init again follows 1 in sram 1 read-only 1\n");
}

TEST(StackGuard, AWriteIntoTheRunningThreadsGuardIsAStackOverflowFault) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    const SimResult r = run_guard_scenario(true);
    EXPECT_EQ(r.outcome, SimOutcome::Halted);
    EXPECT_EQ(r.message, "MemManage");
    const std::string lines = reported(r.console);
    const size_t at = lines.find("overrun at ");
    ASSERT_NE(at, std::string::npos) << r.console;
    // "overrun at " is 11 characters long. The address after it is 10 characters, "0x" plus eight
    // hex digits, as printed above.
    const std::string address = lines.substr(at + 11, 10);
    EXPECT_NE(r.console.find("Mem fault:\r\n - data access violation\r\n -- at " + address +
                             "\r\n -- MPU fault, possibly stack overflow\033[0m\r\n"),
              std::string::npos)
        << r.console;
}

// inject puts a clock failure into the RCC model. outcome says whether the board must reset or
// keep running.
struct CssCase {
    const char* name;
    void (*inject)();
    SimOutcome outcome;
};

class ClockSecurity : public testing::TestWithParam<CssCase> {};

// The 1 ms delay gives the clock security handling time to act. An HSE failure and a dead LSE both
// reset the board before the report. An LSE still alive leaves it running with LSE security on.
TEST_P(ClockSecurity, ResetsUnlessTheClockIsAlive) {
    static CssCase c;
    c = GetParam();
    const SimResult r = board_scenario::run([] {
        c.inject();
        vexo_delay_ms(1);
        report("security on " + std::to_string((RCC->BDCR & RCC_BDCR_LSECSSON) != 0));
    });
    EXPECT_EQ(r.outcome, c.outcome);
    // The handlers' log lines come from interrupt context, where the log does not write.
    if(c.outcome == SimOutcome::Idle) {
        EXPECT_EQ(reported(r.console), "security on 1\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockSecurity,
    testing::Values(CssCase{"Hse", sim_rcc_inject_hse_failure, SimOutcome::Reset},
                    CssCase{"LseDead", [] { sim_rcc_inject_lse_failure(false); }, SimOutcome::Reset},
                    CssCase{"LseAlive", [] { sim_rcc_inject_lse_failure(true); }, SimOutcome::Idle}),
    [](const testing::TestParamInfo<CssCase>& info) { return info.param.name; });

// The first run starts at 2025-01-01 00:00:00, weekday 3. It waits 61.5 s, which shows as
// 00:01:01, sets update boot mode and resets. The 120 s limit covers a delay longer than the
// default 30 s.
TEST(Rtc, StartsAt2025AndKeepsCountingThroughAReset) {
    const std::string path = testing::TempDir() + "rtc_reset_state.bin";
    const SimResult first = board_scenario::run(
        [] {
            report(datetime_text());
            vexo_delay_ms(61500);
            report(datetime_text());
            reinterpret_cast<NvmData*>(sim_BKPSRAM)->boot_mode = VexoHalNvmBootModeUpdate;
            vexo_hal_power_reset();
        },
        nullptr, [&] { EXPECT_TRUE(sim_board_state_save(path)); }, 120 * kSimSecond);
    EXPECT_EQ(first.outcome, SimOutcome::Reset);
    EXPECT_EQ(reported(first.console), "2025-01-01 00:00:00 wd 3\n2025-01-01 00:01:01 wd 3\n");
    const SimResult second = board_scenario::run(
        [] {
            report(datetime_text() + " boot mode " + std::to_string(vexo_hal_nvm_get_boot_mode()));
        },
        [&] { ASSERT_TRUE(sim_board_state_load(path)); });
    // The clock continues from 00:01:01 rather than restarting at midnight. The update boot mode
    // set before the reset is still read back.
    EXPECT_EQ(reported(second.console), "2025-01-01 00:01:01 wd 3 boot mode 1\n");
    std::remove(path.c_str());
}

// Watches port A pin 4 (rst) and port C pin 7 (swo), logging each level change with the
// milliseconds since start.
TEST(Power, Reset917IntoItsBootLoaderHoldsTheLines) {
    const SimResult r = board_scenario::run([] {
        static std::string trace;
        // Static so the captureless inner lambdas can reach them. start is set again just before
        // the call, so only the time from the reset on is counted.
        static uint64_t start = sim_time_now_ns();
        auto watcher = [](const char* name) {
            return [name](bool level) {
                trace += std::string(name) + (level ? "+" : "-") + "@" +
                         std::to_string((sim_time_now_ns() - start) / kSimMillisecond) + " ";
            };
        };
        sim_gpio_watch(0, 4, watcher("rst"));
        sim_gpio_watch(2, 7, watcher("swo"));
        start = sim_time_now_ns();
        vexo_hal_power_reset_917(true);
        // The two digits are the final modes of rst and then swo. The call returns at 171 ms, just
        // after the last rst edge.
        report(trace + "released " + std::to_string(sim_gpio_mode(0, 4)) + std::to_string(sim_gpio_mode(2, 7)) +
               " at " + std::to_string((sim_time_now_ns() - start) / kSimMillisecond));
    });
    // Both high first; boot select low, reset low for 20 ms, then 150 ms in boot-loader mode.
    EXPECT_EQ(reported(r.console), "swo+@0 rst+@0 swo-@0 rst-@0 rst+@20 rst-@171 released 33 at 171\n");
}

// The image reports that it belongs (1). After the sim's hardware target is moved one past the
// image's own, the same check reports 0.
TEST(Version, BelongsOnlyOnItsOwnBoardVariant) {
    const SimResult r = board_scenario::run([] {
        report(std::to_string(vexo_hal_version_do_i_belong_here()));
        sim_board_set_hw_target(vexo_hal_version_get_hw_target() + 1);
        report(std::to_string(vexo_hal_version_do_i_belong_here()));
    });
    EXPECT_EQ(reported(r.console), "1\n0\n");
}

}  // namespace
