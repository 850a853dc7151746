// The MPU: default memory map for privileged code, with read-only, never-executable
// holes where a stray access must fault (the first MiB, the stack guard).
#include "hal/vexo_hal_mpu.h"

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_board.h"

namespace {

constexpr uint32_t kNullPageSize = 0x100000;
constexpr uint32_t kStackGuardSize = 32;

void protect_read_only(VexoHalMpuRegion region, uint32_t address, uint32_t size) {
    vexo_check(address % 32 == 0 && size % 32 == 0 && size != 0);
    vexo::CriticalSection critical;
    MPU->RNR = region;
    MPU->RLAR = 0;  // off while it changes
    MPU->RBAR = (address & MPU_RBAR_BASE_Msk) | (KESTRUM_MPU_AP_RO_PRIV << MPU_RBAR_AP_Pos) | MPU_RBAR_XN_Msk;
    MPU->RLAR = ((address + size - 1U) & MPU_RLAR_LIMIT_Msk) | MPU_RLAR_EN_Msk;
    __DSB();
    __ISB();
}

}  // namespace

extern "C" {

void vexo_hal_mpu_init(void) {
    MPU->MAIR0 = 0x44;  // attribute 0: normal memory, non-cacheable
    MPU->CTRL = MPU_CTRL_PRIVDEFENA_Msk | MPU_CTRL_ENABLE_Msk;
    protect_read_only(VexoHalMpuRegionNULL, 0, kNullPageSize);
    VEXO_LOG_I("MPU", "Init OK");
}

void vexo_hal_mpu_set_stack_protection(uint32_t* stack) {
    const uint32_t bottom = vexo_hal_board_bus_address(stack);
    protect_read_only(VexoHalMpuRegionStack, (bottom + 63U) & ~63U, kStackGuardSize);
}

}  // extern "C"
