#include "platform/sim/sim_console.h"

#include <cstring>
#include <utility>

#include "platform/sim/chip/sim_usart.h"
#include "platform/sim/sim_cpu.h"

namespace {

std::string g_text;
std::function<void(const char*, size_t)> g_listener;

}  // namespace

void sim_console_receive(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  g_text.append(bytes, size);
  if (g_listener) g_listener(bytes, size);
}

void sim_console_write(const void* data, size_t size) {
  // Board code writes in program order with its log: what the log port still has on
  // its way to the terminal comes first.
  if (sim_cpu_is_running()) sim_usart_drain();
  sim_console_receive(data, size);
  // The harness may be waiting for this text.
  sim_cpu_poll();
}

void sim_console_write_text(const char* text) { sim_console_write(text, std::strlen(text)); }

const std::string& sim_console_text() { return g_text; }

void sim_console_set_listener(std::function<void(const char*, size_t)> listener) {
  g_listener = std::move(listener);
}
