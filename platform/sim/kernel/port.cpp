// The port layer: critical sections on BASEPRI, the tick and context-switch
// handlers, scheduler start and the tickless idle sleep.
#include "FreeRTOS.h"
#include "core_cm33.h"
#include "platform/sim/kernel/kernel.h"
#include "platform/sim/sim_core.h"
#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_time.h"
#include "task.h"

namespace {

// Until the scheduler starts, a critical section never really ends (as in the
// FreeRTOS ports): interrupts that call the kernel stay masked.
constexpr UBaseType_t kNestingBeforeStart = 0xaaaaaaaa;
UBaseType_t g_critical_nesting = kNestingBeforeStart;

}  // namespace

void vPortYield(void) {
  sim_irq_set_pending(kSimIrqPendSV);
  sim_irq_dispatch();
}

void vPortEnterCritical(void) {
  sim_irq_set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
  ++g_critical_nesting;
  // The task form only; handlers use the FROM_ISR form.
  if (g_critical_nesting == 1) configASSERT(sim_irq_get_ipsr() == 0);
}

void vPortExitCritical(void) {
  configASSERT(g_critical_nesting != 0);
  if (--g_critical_nesting == 0) sim_irq_set_basepri(0);
}

uint32_t ulPortRaiseBASEPRI(void) {
  uint32_t previous = sim_irq_get_basepri();
  sim_irq_set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
  return previous;
}

void vPortSetBASEPRI(uint32_t value) { sim_irq_set_basepri(value); }

BaseType_t xPortIsInsideInterrupt(void) { return sim_irq_get_ipsr() != 0 ? pdTRUE : pdFALSE; }

void vPortValidateInterruptPriority(void) {
  // Handlers more urgent than the kernel's limit must not call it: the kernel's
  // critical sections do not keep them out.
  const int irqn = static_cast<int>(sim_irq_get_ipsr()) - 16;
  if (irqn >= 0) configASSERT(sim_irq_get_priority(irqn) >= configMAX_SYSCALL_INTERRUPT_PRIORITY);
}

void xPortSysTickHandler(void) {
  if (!sim_kernel_started()) return;
  const uint32_t mask = ulPortRaiseBASEPRI();
  if (xTaskIncrementTick() != pdFALSE) vPortYield();
  vPortSetBASEPRI(mask);
}

void xPortPendSVHandler(void) { sim_kernel_pendsv(); }

void sim_port_start_scheduler() {
  sim_irq_set_priority(kSimIrqPendSV, configKERNEL_INTERRUPT_PRIORITY);
  sim_irq_set_priority(kSimIrqSysTick, configKERNEL_INTERRUPT_PRIORITY);
  if (sim_irq_get_handler(kSimIrqPendSV) == nullptr) sim_irq_set_handler(kSimIrqPendSV, &xPortPendSVHandler);
  if (sim_irq_get_handler(kSimIrqSysTick) == nullptr) {
    sim_irq_set_handler(kSimIrqSysTick, &xPortSysTickHandler);
  }
  sim_cpu_set_preempt_hook(&sim_kernel_preempt_check);
  SysTick->CTRL = 0;
  SysTick->LOAD = configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1;
  SysTick->VAL = 0;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
  g_critical_nesting = 0;
  sim_irq_set_primask(0);
  // The first task is entered through PendSV, like every later switch.
  sim_irq_set_pending(kSimIrqPendSV);
  sim_irq_set_basepri(0);
}

// Tickless idle: with interrupts off, SysTick is told to stay quiet until the next
// task's time-out, the clock jumps to whatever comes first, and the ticks that
// passed are stepped in before interrupts are taken again.
void sim_port_idle_sleep() {
  sim_irq_set_primask(1);
  if (eTaskConfirmSleepModeStatus() == eAbortSleep) {
    sim_irq_set_primask(0);
    return;
  }
  const bool suppressed = sim_systick_suppress(sim_kernel_expected_idle_ticks());
  sim_cpu_wfi();
  if (suppressed) {
    const uint64_t skipped = sim_systick_resume();
    if (skipped != 0) vTaskStepTick(static_cast<TickType_t>(skipped));
  }
  sim_irq_set_primask(0);
}
