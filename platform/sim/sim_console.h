// What the board shows on its log port: the log terminal on USART6 hands in what it
// decodes from the line, and tests and benchmarks add their own report lines; the
// harness collects it all as the run's console.
#ifndef KESTRUM_PLATFORM_SIM_SIM_CONSOLE_H
#define KESTRUM_PLATFORM_SIM_SIM_CONSOLE_H

#include <cstddef>
#include <functional>
#include <string>

// Board code's own lines (tests, benchmarks): they follow what the serial ports still
// have on the wire, which takes the virtual time the wire needs.
void sim_console_write(const void* data, size_t size);
void sim_console_write_text(const char* text);
// From a model's event (the terminal on the line): the run checks its stop condition
// after every event anyway, so this only records the bytes.
void sim_console_receive(const void* data, size_t size);

// --- for the harness -----------------------------------------------------------------
const std::string& sim_console_text();
// Also hands every write to `listener` as it happens (a live view).
void sim_console_set_listener(std::function<void(const char* data, size_t size)> listener);

#endif
