// The log port of the simulated board, until the serial-port model carries the
// log: image code writes its bytes here and the harness collects them.
#ifndef KESTRUM_PLATFORM_SIM_SIM_CONSOLE_H
#define KESTRUM_PLATFORM_SIM_SIM_CONSOLE_H

#include <cstddef>
#include <functional>
#include <string>

void sim_console_write(const void* data, size_t size);
void sim_console_write_text(const char* text);

// --- for the harness -----------------------------------------------------------------
const std::string& sim_console_text();
// Also hands every write to `listener` as it happens (a live view).
void sim_console_set_listener(std::function<void(const char* data, size_t size)> listener);

#endif
