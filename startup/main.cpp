// From reset to the running scheduler. On the device the reset code has set up the
// stack, data and constructors before main; on the simulated board main is the
// image's entry that the harness boots.
#include <FreeRTOS.h>
#include <task.h>

#include "core/vexo.h"
#include "hal/vexo_hal.h"
#include "hal/vexo_hal_serial_control.h"
#include "startup/kestrum.h"
#include "startup/kestrum_boot.h"

extern "C" {

int32_t init_task(void* context) {
    (void)context;
    vexo_hal_init();
    vexo_hal_serial_control_set_logging_config(VexoHalSerialIdUsart6, 230400);
    kestrum_init();
    vexo_background();
    return 0;
}

int main(void) {
    kestrum_boot(init_task);
}

}  // extern "C"
