// The retained area: boot mode and flags that survive a reset while the backup domain
// keeps power. An area that does not carry the magic and version is reset to defaults.
#include "hal/vexo_hal_nvm.h"

#include "core/check.h"
#include "core/vexo_log.h"
#include "hal/vexo_hal_board.h"

namespace {

NvmData& nvm() { return *static_cast<NvmData*>(vexo_hal_board_retained_area()); }

}  // namespace

extern "C" {

void vexo_hal_nvm_init_early(void) {
    NvmData& data = nvm();
    if (data.magic != VEXO_HAL_NVM_MAGIC || data.version != VEXO_HAL_NVM_VERSION) {
        data = NvmData{VEXO_HAL_NVM_MAGIC, VEXO_HAL_NVM_VERSION, 0, VexoHalNvmBootModeNormal, 0, 0};
    }
    vexo_log_set_level(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug) ? VexoLogLevelDebug
                                                                      : VexoLogLevelDefault);
}

void vexo_hal_nvm_init(void) { VEXO_LOG_I("VexoHalNvm", "Init OK"); }

bool vexo_hal_nvm_is_flag_set(VexoHalNvmFlag flag) { return (nvm().flags >> flag) & 1U; }

VexoHalNvmBootMode vexo_hal_nvm_get_boot_mode(void) {
    return static_cast<VexoHalNvmBootMode>(nvm().boot_mode);
}

}  // extern "C"
