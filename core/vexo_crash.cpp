// The fatal-error path: every failed precondition of the image ends here, in a crash
// report on the log port, and the device halts (it does not reset, so the report stays
// readable and a debugger can attach).

#include <FreeRTOS.h>
#include <core_cm33.h>
#include <task.h>

#include <cstdint>

#include "core/check.h"
#include "core/memmgr.h"
#include "core/vexo_log.h"
#include "hal/vexo_hal_cortex.h"
#include "hal/vexo_hal_interrupt.h"

extern "C" {

const char* volatile __vexo_check_message = nullptr;
uint32_t __vexo_check_registers[13];

__attribute__((weak)) void vexo_crash_handler(void) {
    vexo_log_puts("No additional crash handler defined.\r\n");
}

// Every scheduler assertion and the C library's abort end in the crash report too.
void vAssertCalled(const char* file, int line) {
    (void)file;
    (void)line;
    vexo_crash("FreeRTOS Assert");
}

void abort(void) { vexo_crash("AbortHandler"); }

}  // extern "C"

namespace {

void put_origin() {
    const uint32_t exception = __get_IPSR();
    if (exception != 0) {
        vexo_log_puts("[ISR ");
        const char* name = vexo_hal_interrupt_get_name(static_cast<uint8_t>(exception));
        if (name) {
            vexo_log_puts(name);
        } else {
            vexo_log_putu32(exception);
        }
        vexo_log_puts("] ");
    } else if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED && xTaskGetCurrentTaskHandle()) {
        vexo_log_puts("[");
        vexo_log_puts(pcTaskGetName(nullptr));
        vexo_log_puts("] ");
    } else {
        vexo_log_puts("[main] ");
    }
}

void put_registers() {
    for (uint32_t n = 0; n < 12; ++n) {
        vexo_log_puts("\r\n\tr");
        vexo_log_putu32(n);
        vexo_log_puts(" : ");
        vexo_log_puthex32(__vexo_check_registers[n]);
    }
    vexo_log_puts("\r\n\tlr : ");
    vexo_log_puthex32(__vexo_check_registers[12]);
}

void put_heap_figures() {
    vexo_log_puts("\r\n\t     heap total: ");
    vexo_log_putu32(static_cast<uint32_t>(memmgr_heap_is_initialized() ? xPortGetTotalHeapSize() : 0));
    vexo_log_puts("\r\n\t      heap free: ");
    vexo_log_putu32(static_cast<uint32_t>(xPortGetFreeHeapSize()));
    vexo_log_puts("\r\n\t heap watermark: ");
    vexo_log_putu32(static_cast<uint32_t>(xPortGetMinimumEverFreeHeapSize()));
    vexo_log_puts("\r\n\n");
}

}  // namespace

// The report proper, once the registers are captured.
extern "C" [[noreturn]] void vexo_crash_report(const char* message) {
    __vexo_check_message = message;
    const char* text = vexo_check_message_text(message);

    vexo_log_puts("\r\n\033[0;31m[CRASH]");
    put_origin();
    vexo_log_puts(text);
    put_registers();
    if (__get_IPSR() == 0 && xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        vexo_log_puts("\r\n\tstack watermark: ");
        vexo_log_putu32(static_cast<uint32_t>(uxTaskGetStackHighWaterMark(nullptr) * 4));
    }
    put_heap_figures();
    vexo_crash_handler();
    vexo_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    vexo_log_puts("\033[0m\r\n");

    vexo_hal_debug_enable();
    vexo_hal_cortex_halt(text, __vexo_check_registers);
}

#if defined(__arm__)
// On the chip r0 to r11 and lr are stored before any code of the report can change
// them; r0 still holds the message when the report starts.
extern "C" __attribute__((naked)) void __vexo_crash_implementation(const char*) {
    __asm volatile(
        "cpsid i\n\t"
        "movw r12, #:lower16:__vexo_check_registers\n\t"
        "movt r12, #:upper16:__vexo_check_registers\n\t"
        "stmia r12!, {r0-r11}\n\t"
        "str lr, [r12]\n\t"
        "b vexo_crash_report\n\t");
}
#else
// Elsewhere the board layer captures what the platform can observe.
extern "C" void __vexo_crash_implementation(const char* message) {
    __disable_irq();
    vexo_hal_cortex_capture_registers(__vexo_check_registers);
    vexo_crash_report(message);
}
#endif
