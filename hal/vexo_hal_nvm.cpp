// The retained area at the start of backup SRAM: boot mode and flags that survive a
// reset while the backup domain keeps power. An area that does not carry the magic
// and version is reset to defaults.
#include "hal/vexo_hal_nvm.h"

#include "core/check.h"
#include "core/vexo_log.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_cortex.h"

namespace {

static_assert(sizeof(NvmData) <= BKPSRAM_SIZE);

NvmData& nvm() { return *reinterpret_cast<NvmData*>(BKPSRAM_BASE); }

}  // namespace

extern "C" {

void vexo_hal_nvm_init_early(void) {
    vexo_hal_bus_enable(VexoHalBusPWR);
    PWR->DBPR |= PWR_DBPR_DBP;
    while(!(PWR->DBPR & PWR_DBPR_DBP)) {
    }
    NvmData& data = nvm();
    if(data.magic != VEXO_HAL_NVM_MAGIC || data.version != VEXO_HAL_NVM_VERSION) {
        data = NvmData{VEXO_HAL_NVM_MAGIC, VEXO_HAL_NVM_VERSION, 0, VexoHalNvmBootModeNormal, 0, 0};
    }
    if(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug)) {
        vexo_hal_debug_enable();
        vexo_log_set_level(VexoLogLevelDebug);
    } else {
        vexo_hal_debug_disable();
        vexo_log_set_level(VexoLogLevelDefault);
    }
}

void vexo_hal_nvm_init(void) { VEXO_LOG_I("VexoHalNvm", "Init OK"); }

bool vexo_hal_nvm_is_flag_set(VexoHalNvmFlag flag) { return (nvm().flags >> flag) & 1U; }

VexoHalNvmBootMode vexo_hal_nvm_get_boot_mode(void) {
    return static_cast<VexoHalNvmBootMode>(nvm().boot_mode);
}

}  // extern "C"
