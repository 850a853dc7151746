// Cycle-counter delays and timers, reset and the final halt of the Cortex-M33.
#include "hal/vexo_hal_cortex.h"

#include "core/check.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_board.h"
#include "hal/vexo_hal_interrupt.h"

namespace {

constexpr uint32_t kCoreClockMhz = 160;
// Longest wait the 32-bit cycle counter can measure.
constexpr uint32_t kMaxMicroseconds = UINT32_MAX / kCoreClockMhz;

}  // namespace

extern "C" {

void vexo_hal_cortex_init_early(void) {
    vexo_hal_interrupt_init_vectors();
    CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
    DWT->CYCCNT = 0;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    FLASH->ACR |= FLASH_ACR_PRFTEN;
    ICACHE->CR &= ~ICACHE_CR_WAYSEL;  // direct-mapped
    ICACHE->CR |= ICACHE_CR_EN;
}

VexoHalCortexTimer vexo_hal_cortex_timer_get(uint32_t timeout_us) {
    vexo_check(timeout_us <= kMaxMicroseconds);
    return VexoHalCortexTimer{DWT->CYCCNT, timeout_us * kCoreClockMhz};
}

bool vexo_hal_cortex_timer_is_expired(VexoHalCortexTimer timer) {
    return DWT->CYCCNT - timer.start >= timer.value;
}

void vexo_hal_cortex_delay_us(uint32_t microseconds) {
    const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(microseconds);
    while (!vexo_hal_cortex_timer_is_expired(timer)) {
    }
}

void vexo_hal_cortex_system_reset(void) {
    __DSB();
    SCB->AIRCR = (0x5FAUL << SCB_AIRCR_VECTKEY_Pos) | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) | SCB_AIRCR_SYSRESETREQ_Msk;
    __DSB();
    // The reset takes effect at once on the chip; on a board that only requests it, end there.
    vexo_hal_board_reset();
}

void vexo_hal_cortex_jump(uint8_t type) {
    static constexpr uint32_t kBases[] = {SYSTEM_MEMORY_BASE, SRAM1_BASE_NS, FLASH_BASE_NS};
    if(type >= sizeof kBases / sizeof kBases[0]) vexo_crash("Invalid parameter");
    const uint32_t base = kBases[type];
    __disable_irq();
    SysTick->CTRL = 0;
    for(int irqn = 0; irqn <= JPEG_IRQn; ++irqn) {
        NVIC_DisableIRQ(static_cast<IRQn_Type>(irqn));
        NVIC_ClearPendingIRQ(static_cast<IRQn_Type>(irqn));
    }
    ICACHE->CR |= ICACHE_CR_CACHEINV;
    ICACHE->CR &= ~ICACHE_CR_EN;
    SCB->VTOR = base;
    vexo_hal_board_jump(base);
}

void vexo_hal_cortex_capture_registers(uint32_t registers[13]) {
    // General-purpose registers are not observable from C; the link register is the
    // caller's return address.
    for (int n = 0; n < 12; ++n) registers[n] = 0;
    registers[12] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void vexo_hal_cortex_halt(const char* message, const uint32_t registers[13]) {
    vexo_hal_board_halt(message, registers);
}

// Keeps the debug connection through stop and standby.
void vexo_hal_debug_enable(void) { DBGMCU->CR |= DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY; }
void vexo_hal_debug_disable(void) { DBGMCU->CR &= ~(DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY); }

}  // extern "C"
