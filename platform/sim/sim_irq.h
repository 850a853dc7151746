// The interrupt controller of the simulated Cortex-M33: numbered lines with enable,
// pending and a 4-bit priority, the system exceptions (SysTick, PendSV ...),
// PRIMASK and BASEPRI. A handler runs when its line is pending, enabled and more
// urgent than the current execution priority, at the next preemption point of the
// running code; it runs on the stack of whatever it interrupted, as on the chip.
//
// Lines are named by their IRQn: the chip's lines from 0, the system exceptions
// negative (SysTick -1, PendSV -2, SVCall -5 ...). Priorities are the 8-bit values
// of the hardware registers (priority level << 4); lower is more urgent.
#ifndef KESTRUM_PLATFORM_SIM_SIM_IRQ_H
#define KESTRUM_PLATFORM_SIM_SIM_IRQ_H

#include <cstdint>

constexpr int kSimIrqLines = 160;  // the STM32U5 uses 141; room to spare
constexpr int kSimIrqPrioBits = 4;
constexpr int kSimIrqSysTick = -1;
constexpr int kSimIrqPendSV = -2;

using SimIrqHandler = void (*)(void);

// The vector table: the board fills it (system exceptions included); a line taken
// without a handler halts the board with "unhandled interrupt N".
void sim_irq_set_handler(int irqn, SimIrqHandler handler);
SimIrqHandler sim_irq_get_handler(int irqn);

// Changing a line does not take the interrupt by itself: that happens at the next
// preemption point (the CMSIS functions make one at once, as the chip would).
void sim_irq_enable(int irqn);
void sim_irq_disable(int irqn);
bool sim_irq_is_enabled(int irqn);
void sim_irq_set_pending(int irqn);
void sim_irq_clear_pending(int irqn);
bool sim_irq_is_pending(int irqn);
bool sim_irq_is_active(int irqn);
void sim_irq_set_priority(int irqn, uint8_t hw_priority);  // raw 8-bit value
uint8_t sim_irq_get_priority(int irqn);

uint32_t sim_irq_get_primask();
void sim_irq_set_primask(uint32_t value);
uint32_t sim_irq_get_basepri();
void sim_irq_set_basepri(uint32_t value);
void sim_irq_set_basepri_max(uint32_t value);
// Exception number being handled (IPSR): 0 in thread mode, 16 + IRQn in a handler.
uint32_t sim_irq_get_ipsr();
// Exception number of the most urgent pending, enabled exception (ICSR.VECTPENDING).
uint32_t sim_irq_get_vectpending();

// Takes every interrupt that may preempt now (the heart of a preemption point).
void sim_irq_dispatch();
// True when an interrupt is pending that would preempt were PRIMASK clear: what
// wakes WFI.
bool sim_irq_wake_pending();
// A task that starts on a fresh fiber was switched to from inside PendSV: finishes
// that exception for it.
void sim_irq_leave_switch();
// Power-on state: nothing pending or enabled, all priorities 0, masks clear.
void sim_irq_reset();

#endif
