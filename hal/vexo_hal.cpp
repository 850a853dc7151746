// The two bring-up stages of the board, in their fixed order.
#include "hal/vexo_hal.h"

#include "hal/vexo_hal_cortex.h"
#include "hal/vexo_hal_nvm.h"

extern "C" {

void vexo_hal_init_early(void) {
    vexo_hal_cortex_init_early();
    vexo_hal_nvm_init_early();
}

void vexo_hal_init(void) { vexo_hal_nvm_init(); }

}  // extern "C"
