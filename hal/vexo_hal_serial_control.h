/* Serial control: owner of the serial ports; routes the log to one of them. */
#ifndef KESTRUM_HAL_VEXO_HAL_SERIAL_CONTROL_H
#define KESTRUM_HAL_VEXO_HAL_SERIAL_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalSerialIdUsart1 = 0,
    VexoHalSerialIdUsart2 = 1,
    VexoHalSerialIdUsart3 = 2,
    VexoHalSerialIdUart4 = 3,
    VexoHalSerialIdUart5 = 4,
    VexoHalSerialIdUsart6 = 5,
    VexoHalSerialIdMax = 6, /* also: no port */
} VexoHalSerialId;

/* Serial control's place in bring-up: until its driver arrives, the log goes to the
 * board's log port from here on. */
void vexo_hal_serial_control_init(void);

/* From here on log lines go out on `serial_id` at `baud_rate`. */
void vexo_hal_serial_control_set_logging_config(VexoHalSerialId serial_id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif

#endif
