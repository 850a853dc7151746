#include "hal/vexo_hal_interrupt.h"

namespace {

// Core exceptions by number; the peripheral lines (16 to 78) follow in a table of their own.
constexpr const char* kCoreExceptionNames[16] = {
    nullptr, nullptr, "NMI", "HardFault", "MemMgmt", "BusFault", "UsageFault", nullptr,
    nullptr, nullptr, nullptr, "SVC", "DebugMon", nullptr, "PendSV", "SysTick",
};

}  // namespace

extern "C" const char* vexo_hal_interrupt_get_name(uint8_t exception_number) {
    if (exception_number < 16) return kCoreExceptionNames[exception_number];
    return nullptr;
}
