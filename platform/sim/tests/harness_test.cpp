// The harness: running to a time, to a condition, to idleness; a fresh board per
// scenario; the memory region.
#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_gtest.h"
#include "platform/sim/sim_memory.h"
#include "platform/sim/tests/sim_test_board.h"

namespace {

void ticker(void*) {
  for (int i = 1; i <= 5; ++i) {
    vTaskDelay(10);
    note("tick %d", i);
  }
  vTaskDelete(nullptr);
}

TEST(SimHarness, RunsToATimeToAConditionAndToIdleness) {
  SimResult r = sim_test_scenario([] {
    sim_harness_boot([] {
      spawn("ticker", 3, &ticker);
      vTaskStartScheduler();
    });
    SimOutcome first = sim_harness_run_for(25500 * kSimMicrosecond);
    note("first %s at %llu us", sim_outcome_name(first),
         static_cast<unsigned long long>(sim_time_now_ns() / 1000));
    SimOutcome second = sim_harness_run_until(
        [] { return sim_console_text().find("tick 4") != std::string::npos; });
    note("second %s at %llu us", sim_outcome_name(second),
         static_cast<unsigned long long>(sim_time_now_ns() / 1000));
    SimOutcome third = sim_harness_run_until_idle();
    note("third %s, %lu tasks", sim_outcome_name(third), static_cast<unsigned long>(uxTaskGetNumberOfTasks()));
  });
  EXPECT_EQ(r.outcome, SimOutcome::Idle);
  EXPECT_EQ(r.console,
            "10 tick 1\n"
            "20 tick 2\n"
            "25 first running at 25500 us\n"
            "30 tick 3\n"
            "40 tick 4\n"
            "40 second running at 40000 us\n"
            "50 tick 5\n"
            "50 third idle, 2 tasks\n");
}

TEST(SimHarness, EveryScenarioStartsFromPowerOn) {
  static int counter = 0;
  for (int run = 0; run < 2; ++run) {
    SimResult r = sim_test_run([] {
      ++counter;
      note("counter %d", counter);
      // main returns: the board sleeps for good.
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle);
    EXPECT_EQ(r.console, "0 counter 1\n");
  }
  EXPECT_EQ(counter, 0);
}

// A failed check in the child is a failure of the test in the parent, with its text
// and place, wherever it was made: in the scenario, in a board task, before a crash.
void failing_task(void*) {
  EXPECT_EQ(1, 2) << "checked in a task";
  vTaskDelete(nullptr);
}

// The failures the parent reports for `run`, kept from failing this test.
std::vector<testing::TestPartResult> failures_of(const std::function<void()>& run) {
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter intercept(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    run();
  }
  std::vector<testing::TestPartResult> failures;
  for (int i = 0; i < results.size(); ++i) failures.push_back(results.GetTestPartResult(i));
  return failures;
}

TEST(SimHarness, ChecksThatFailInTheScenarioFailTheTest) {
  struct Case {
    const char* text;
    std::function<void()> scenario;
    size_t failures;  // the check, and the crash where there is one
  };
  const Case cases[] = {
      {"checked in the scenario", [] { EXPECT_TRUE(false) << "checked in the scenario"; }, 1},
      {"asserted in the scenario", [] { ASSERT_TRUE(false) << "asserted in the scenario"; }, 1},
      {"checked in a task",
       [] {
         sim_harness_boot([] {
           spawn("checker", 3, &failing_task);
           vTaskStartScheduler();
         });
         sim_harness_run_until_idle();
       },
       1},
      {"checked before the crash",
       [] {
         EXPECT_TRUE(false) << "checked before the crash";
         std::abort();
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<testing::TestPartResult> failures = failures_of([&] { sim_test_scenario(c.scenario); });
    ASSERT_EQ(failures.size(), c.failures);
    EXPECT_THAT(failures[0].message(), testing::HasSubstr(c.text));
    EXPECT_STREQ(failures[0].file_name(), __FILE__);
  }
}

TEST(SimHarness, PassingChecksInTheScenarioLeaveNoFailures) {
  std::vector<testing::TestPartResult> failures =
      failures_of([] { sim_test_scenario([] { EXPECT_TRUE(true); }); });
  EXPECT_TRUE(failures.empty());
}

TEST(SimHarness, RegionZeroHasTheDevicesHeapSize) {
  SimMemoryRegion region = sim_memory_get_region(0);
  EXPECT_EQ(region.size, 2128168u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(region.start) % 8, 0u);
  EXPECT_EQ(sim_memory_get_region(1).size, 0u);
}

}  // namespace

// What the harness itself counts as a failed scenario, apart from its checks: a
// violation a model reported, and a child that never ends, killed at its limit.
TEST(SimHarness, ViolationsAndHangingScenariosFailTheTest) {
  struct Case {
    const char* text;  // in the failure
    std::function<void()> scenario;
  };
  const Case cases[] = {
      {"sd card: CMD17 at 48 MHz", [] { sim_violation("sd card", "CMD17 at 48 MHz"); }},
      {"still running after its limit of 1 s",
       [] {
         for (;;) pause();
       }},
  };
  sim_harness_set_child_limit(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<testing::TestPartResult> failures = failures_of([&] { sim_test_scenario(c.scenario); });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0].message(), testing::HasSubstr(c.text));
  }
  sim_harness_set_child_limit(0);
  {
    SimExpectViolations expected;
    SimResult r = sim_test_scenario([] { sim_violation("917", "a packet of 9025 bytes"); });
    ASSERT_EQ(r.violations.size(), 1u);
    EXPECT_EQ(r.violations[0].model, "917");
  }
}

// A scenario that did not run as it should fails, unless the test says it means to see
// that: a halt, a run that reached its limit before its condition, a body that began and
// never ended (here a task that waits for good, so the board goes idle).
TEST(SimHarness, AScenarioPassesOnlyWhenItsBodyRanToTheEnd) {
  enum class Guard { None, Halt, Deadline };
  struct Case {
    const char* text;
    Guard guard;
    std::function<void()> scenario;
    const char* failure;  // nullptr: passes
  };
  const auto halting = [] {
    sim_harness_boot([] { sim_cpu_halt("stopped on purpose"); });
    sim_harness_run_until_idle();
  };
  const auto waiting = [] {
    sim_harness_boot([] {
      spawn("body", 3, [](void*) {
        sim_harness_body_begin();
        vTaskSuspend(nullptr);  // never ends
        sim_harness_body_end();
      });
      vTaskStartScheduler();
    });
    sim_harness_run_until_idle();
  };
  const auto ticking = [] {
    sim_harness_boot([] {
      spawn("ticker", 3, &ticker);
      vTaskStartScheduler();
    });
    sim_harness_run_until([] { return false; }, 15 * kSimMillisecond);
  };
  const auto timed = [] {
    sim_harness_boot([] {
      spawn("ticker", 3, &ticker);
      vTaskStartScheduler();
    });
    sim_harness_run_for(15 * kSimMillisecond);
  };
  const Case cases[] = {
      {"a halt", Guard::None, halting, "the image halted: stopped on purpose"},
      {"an expected halt", Guard::Halt, halting, nullptr},
      {"a body that never ended", Guard::None, waiting, "body did not run to its end"},
      {"a deadline", Guard::None, ticking, "the run reached its limit (15 ms"},
      {"an expected deadline", Guard::Deadline, ticking, nullptr},
      {"a timed run", Guard::None, timed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<SimExpectHalt> halt;
    std::optional<SimExpectDeadline> deadline;
    if (c.guard == Guard::Halt) halt.emplace();
    if (c.guard == Guard::Deadline) deadline.emplace();
    std::vector<testing::TestPartResult> failures = failures_of([&] { sim_test_scenario(c.scenario); });
    if (c.failure == nullptr) {
      EXPECT_TRUE(failures.empty()) << failures[0].message();
    } else {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_THAT(failures[0].message(), testing::HasSubstr(c.failure));
    }
  }
}
