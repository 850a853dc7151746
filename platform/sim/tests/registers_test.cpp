// Register blocks: model hooks, the time each access costs, and the core blocks.
#include <cstddef>
#include <cstdlib>

#include "core_cm33.h"
#include "platform/sim/sim_gtest.h"
#include "platform/sim/sim_reg.h"
#include "platform/sim/tests/sim_test_board.h"

namespace {

struct Demo_TypeDef {
  KESTRUM_REG(uint32_t) CR;  // plain latch
  KESTRUM_REG(uint32_t) SR;  // bit 0: ready, set by the model 1 us after a start
  KESTRUM_REG(uint32_t) DR;  // writes are recorded
};

class DemoModel : public SimRegisterModel {
 public:
  Demo_TypeDef regs{};
  int writes = 0;

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    if (offset == offsetof(Demo_TypeDef, DR)) ++writes;
    if (offset == offsetof(Demo_TypeDef, CR) && (value & 1) && !(latched & 1)) {
      sim_time_schedule_in(kSimMicrosecond, [this] { regs.SR.latch |= 1; });
    }
    return value;
  }
};

// Two writes to DR, a start in CR, then polling SR until the model's flag rises; notes
// the writes, the polls and the time it took.
template <class Model>
void start_and_poll() {
  static Model model;
  sim_reg_attach(&model.regs, sizeof model.regs, &model);
  Demo_TypeDef* demo = &model.regs;
  uint64_t start = sim_time_now_ns();
  demo->DR = 1;
  demo->DR = 2;
  demo->CR |= 1;  // a read and a write
  int polls = 0;
  while (!(demo->SR & 1)) ++polls;
  note("writes %d, polls %d, %llu ns", model.writes, polls, static_cast<unsigned long long>(sim_time_now_ns() - start));
}

TEST(SimRegisters, AccessesGoToTheModelAndCostTime) {
  SimResult r = sim_test_run(start_and_poll<DemoModel>);
  // Accesses of 25 ns; a write acts when it starts: the flag rises 1 us after the
  // write to CR (at 75 ns), and the 39th poll sees it.
  EXPECT_EQ(r.console, "0 writes 2, polls 38, 1075 ns\n");
}

// The same block, its registers declared stable: reading has no effect and the ready
// flag changes only through the model's event.
class StableDemoModel : public DemoModel {
 public:
  SimReadKind read_kind(uint32_t) override { return SimReadKind::Stable; }
};

TEST(SimRegisters, PollingAStableRegisterSkipsToTheChangeAtTheSameTime) {
  SimResult r = sim_test_run(start_and_poll<StableDemoModel>);
  // Three equal reads from the same place at equal intervals are a polling loop: the
  // clock skips the passes that would read the same, and the pass that sees the flag
  // ends at 1075 ns as before.
  EXPECT_EQ(r.console, "0 writes 2, polls 3, 1075 ns\n");
}

// A transmitter's data register: a write takes the room (SR bit 0) for 1 us.
class StableSenderModel : public SimRegisterModel {
 public:
  Demo_TypeDef regs{};
  SimReadKind read_kind(uint32_t) override { return SimReadKind::Stable; }
  uint32_t write(uint32_t offset, uint32_t value, uint32_t) override {
    if (offset == offsetof(Demo_TypeDef, DR)) {
      regs.SR.latch &= ~1U;
      sim_time_schedule_in(kSimMicrosecond, [this] { regs.SR.latch |= 1; });
    }
    return value;
  }
};

// Four bytes, each after a wait for room in the same loop; notes the passes of each wait
// that found no room, and the time.
void send_four_bytes() {
  static StableSenderModel model;
  sim_reg_attach(&model.regs, sizeof model.regs, &model);
  Demo_TypeDef* sender = &model.regs;
  sender->SR = 1;
  const uint64_t start = sim_time_now_ns();
  int polls[4] = {};
  for (int& waited : polls) {
    while (!(sender->SR & 1)) ++waited;
    sender->DR = 0x55;
  }
  note("polls %d %d %d %d, %llu ns", polls[0], polls[1], polls[2], polls[3],
       static_cast<unsigned long long>(sim_time_now_ns() - start));
}

TEST(SimRegisters, WaitingAgainInTheSameLoopSkipsAfterOneQuietPass) {
  // Without the skip every pass runs: a byte's room comes back 1 us after its write.
  setenv("KESTRUM_SIM_POLL_SKIP", "0", 1);
  const SimResult every_pass = sim_test_run(send_four_bytes);
  unsetenv("KESTRUM_SIM_POLL_SKIP");
  EXPECT_EQ(every_pass.console, "0 polls 0 38 38 38, 3050 ns\n");
  // The first wait learns the loop's pass (three reads, then the skip); a wait in the
  // same loop again skips after one quiet pass. The room is seen when it was before.
  const SimResult skipping = sim_test_run(send_four_bytes);
  EXPECT_EQ(skipping.console, "0 polls 0 3 2 2, 3050 ns\n");
}

TEST(SimRegisters, PollingWithATimeoutSkipsInSteps) {
  SimResult r = sim_test_run([] {
    static StableDemoModel model;
    sim_reg_attach(&model.regs, sizeof model.regs, &model);
    Demo_TypeDef* demo = &model.regs;
    CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    // Nothing ever sets the flag: the loop ends by its time-out of 100 us (16000 cycles).
    const uint32_t start = DWT->CYCCNT;
    int polls = 0;
    bool expired = false;
    while (!(demo->SR & 1)) {
      ++polls;
      if (DWT->CYCCNT - start >= 16000) {
        expired = true;
        break;
      }
    }
    note("expired %d, polls under 100 %d, %lu cycles", expired, polls < 100,
         static_cast<unsigned long>(DWT->CYCCNT - start));
  });
  // A pass reads the flag and the counter (50 ns); with a clock in the loop, the clock
  // skips at most kSimPollClockSkipNs (10 us, 1600 cycles) at a time, so the time-out
  // ends at most that late: here 96 cycles after the 16004 of every pass run.
  EXPECT_EQ(r.console, "0 expired 1, polls under 100 1, 16100 cycles\n");
}

TEST(SimRegisters, CycleCounterCountsAt160MHz) {
  SimResult r = sim_test_run([] {
    CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
    DWT->CYCCNT = 0;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    uint32_t first = DWT->CYCCNT;
    sim_time_delay_us(10);
    uint32_t second = DWT->CYCCNT;
    DWT->CTRL &= ~DWT_CTRL_CYCCNTENA_Msk;
    uint32_t stopped = DWT->CYCCNT;
    sim_time_delay_us(10);
    note("%lu %lu %lu", static_cast<unsigned long>(first), static_cast<unsigned long>(second - first),
         static_cast<unsigned long>(DWT->CYCCNT - stopped));
  });
  // Counting starts with the write to CTRL; each access costs 4 cycles (25 ns);
  // 10 us are 1600 cycles.
  EXPECT_EQ(r.console, "0 8 1604 0\n");
}

TEST(SimRegisters, SysTickCountsDownAndFlagsTheWrap) {
  SimResult r = sim_test_run([] {
    SysTick->LOAD = 1599;  // 10 us
    SysTick->VAL = 0;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk;
    uint32_t value = SysTick->VAL;
    int polls = 0;
    while (!(SysTick->CTRL & SysTick_CTRL_COUNTFLAG_Msk)) ++polls;
    note("val %lu, polls %d, flag after read %lu", static_cast<unsigned long>(value), polls,
         static_cast<unsigned long>(SysTick->CTRL & SysTick_CTRL_COUNTFLAG_Msk));
  });
  EXPECT_EQ(r.console, "0 val 1591, polls 397, flag after read 0\n");
}

TEST(SimRegisters, SystemResetRequestEndsTheRunWithReset) {
  SimResult r = sim_test_run([] {
    note("resetting");
    SCB->AIRCR = (0x5FAUL << SCB_AIRCR_VECTKEY_Pos) | SCB_AIRCR_SYSRESETREQ_Msk;
    note("still running");
  });
  EXPECT_EQ(r.outcome, SimOutcome::Reset);
  EXPECT_EQ(r.console, "0 resetting\n");
}

TEST(SimRegisters, PendSvSetFromATaskYields) {
  SimResult r = sim_test_run([] {
    auto worker = [](void* name) {
      for (int i = 0; i < 2; ++i) {
        note("%s", static_cast<const char*>(name));
        SCB->ICSR = SCB_ICSR_PENDSVSET_Msk;
      }
      vTaskSuspend(nullptr);
    };
    spawn("a", 3, worker, const_cast<char*>("a"));
    spawn("b", 3, worker, const_cast<char*>("b"));
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.console, "0 b\n0 a\n0 b\n0 a\n");
}

}  // namespace
