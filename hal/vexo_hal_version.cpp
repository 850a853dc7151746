/*
 * Reads the image's version record and hardware target; the image belongs here only when that
 * target equals the board's own.
 */
#include "hal/vexo_hal_version.h"

#include "hal/vexo_hal_board.h"

extern "C" {

const Version* vexo_hal_version_get_firmware_version(void) { return version_get(); }

uint8_t vexo_hal_version_get_hw_target(void) { return version_get_target(version_get()); }

bool vexo_hal_version_do_i_belong_here(void) {
    return vexo_hal_version_get_hw_target() == vexo_hal_board_hw_target();
}

}  // extern "C"
