// Cycle-counter delays and timers, reset and the final halt of the Cortex-M33.
#include "hal/vexo_hal_cortex.h"

#include <core_cm33.h>

#include "core/check.h"
#include "hal/vexo_hal_board.h"

namespace {

constexpr uint32_t kCoreClockMhz = 160;
// Longest wait the 32-bit cycle counter can measure.
constexpr uint32_t kMaxMicroseconds = UINT32_MAX / kCoreClockMhz;

}  // namespace

extern "C" {

void vexo_hal_cortex_init_early(void) {
    CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
    DWT->CYCCNT = 0;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
}

VexoHalCortexTimer vexo_hal_cortex_timer_get(uint32_t timeout_us) {
    vexo_check(timeout_us < kMaxMicroseconds);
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

void vexo_hal_cortex_system_reset(void) { vexo_hal_board_reset(); }

void vexo_hal_cortex_capture_registers(uint32_t registers[13]) {
    // General-purpose registers are not observable from C; the link register is the
    // caller's return address.
    for (int n = 0; n < 12; ++n) registers[n] = 0;
    registers[12] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void vexo_hal_cortex_halt(const char* message, const uint32_t registers[13]) {
    (void)registers;
    vexo_hal_board_halt(message);
}

void vexo_hal_debug_enable(void) {}
void vexo_hal_debug_disable(void) {}

}  // extern "C"
