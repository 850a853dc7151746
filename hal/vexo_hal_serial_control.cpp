// Serial control, as far as start-up needs it: the log goes to the board's log port.
#include "hal/vexo_hal_serial_control.h"

#include "core/check.h"
#include "core/vexo_log.h"
#include "hal/vexo_hal_board.h"

namespace {

void log_port_write(const uint8_t* data, size_t size, void* context) {
    (void)context;
    vexo_hal_board_console_write(data, size);
}

}  // namespace

extern "C" {

void vexo_hal_serial_control_init(void) { vexo_log_add_handler({log_port_write, nullptr}); }

void vexo_hal_serial_control_set_logging_config(VexoHalSerialId serial_id, uint32_t baud_rate) {
    vexo_check(serial_id == VexoHalSerialIdUsart6 && baud_rate > 0);
    vexo_log_add_handler({log_port_write, nullptr});
}

}  // extern "C"
