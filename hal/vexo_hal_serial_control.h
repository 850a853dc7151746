/* Serial control: owner of the six serial port handles. It lends ports to their users
 * and routes the log to the configured log port while nobody else holds it. Requests
 * run one at a time in the "SerialControlDriver" thread; callers wait for them. */
#ifndef KESTRUM_HAL_VEXO_HAL_SERIAL_CONTROL_H
#define KESTRUM_HAL_VEXO_HAL_SERIAL_CONTROL_H

#include <stdbool.h>
#include <stdint.h>

#include "hal/vexo_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once, in the second bring-up stage. */
void vexo_hal_serial_control_init(void);

/* The port's handle, or none while someone holds it. Taking the log port takes the
 * log off it. */
VexoHalSerialHandle* vexo_hal_serial_control_acquire(VexoHalSerialId serial_id);
/* Gives a held port back (de-initialised); the log returns to it if it is the log port. */
void vexo_hal_serial_control_release(VexoHalSerialHandle* handle);
bool vexo_hal_serial_control_is_busy(VexoHalSerialId serial_id);

/* From here on log lines go out on `serial_id` (VexoHalSerialIdMax: nowhere) at
 * `baud_rate` (9600 to 4000000). Does nothing before init. */
void vexo_hal_serial_control_set_logging_config(VexoHalSerialId serial_id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif

#endif
