// Small helpers for scenarios on the simulated board: tasks with static memory and
// a log of what happened, with ticks, on the board's console.
#ifndef KESTRUM_PLATFORM_SIM_TESTS_SIM_TEST_BOARD_H
#define KESTRUM_PLATFORM_SIM_TESTS_SIM_TEST_BOARD_H

#include <cstdarg>
#include <cstdio>

#include "FreeRTOS.h"
#include "platform/sim/sim_console.h"
#include "task.h"

inline TaskHandle_t spawn(const char* name, UBaseType_t priority, TaskFunction_t code,
                          void* parameters = nullptr) {
  struct Memory {
    StaticTask_t tcb;
    StackType_t stack[512];
  };
  static Memory pool[16];
  static int used = 0;
  Memory& m = pool[used++];
  return xTaskCreateStatic(code, name, 512, parameters, priority, m.stack, &m.tcb);
}

// "<tick> <text>\n" on the console.
inline void note(const char* format, ...) {
  char text[160];
  int used = std::snprintf(text, sizeof text, "%lu ", static_cast<unsigned long>(xTaskGetTickCountFromISR()));
  va_list args;
  va_start(args, format);
  used += std::vsnprintf(text + used, sizeof text - used, format, args);
  va_end(args);
  std::snprintf(text + used, sizeof text - used, "\n");
  sim_console_write_text(text);
}

#endif
