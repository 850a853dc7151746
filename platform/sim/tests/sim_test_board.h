// Small helpers for scenarios on the simulated board: tasks with static memory and
// a log of what happened, with ticks, on the board's console.
#ifndef KESTRUM_PLATFORM_SIM_TESTS_SIM_TEST_BOARD_H
#define KESTRUM_PLATFORM_SIM_TESTS_SIM_TEST_BOARD_H

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "FreeRTOS.h"
#include "platform/sim/kernel/kernel.h"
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

// "<tick> <text>\n" on the console; a text too long for the line is cut short.
inline void note(const char* format, ...) {
  char text[160];
  // One byte is kept back for the newline; snprintf returns what it wanted to write,
  // not what fitted.
  constexpr size_t room = sizeof text - 1;
  auto advance = [&](size_t used, int wanted) {
    return wanted < 0 ? used : std::min(room - 1, used + static_cast<size_t>(wanted));
  };
  // The scheduler's own count: no preemption point, and allowed in handlers above the
  // kernel's priority limit, where the FromISR read is an assertion.
  size_t used = advance(0, std::snprintf(text, room, "%lu ", static_cast<unsigned long>(kernel::tick() & 0xFFFFFFFFu)));
  va_list args;
  va_start(args, format);
  used = advance(used, std::vsnprintf(text + used, room - used, format, args));
  va_end(args);
  text[used] = '\n';
  text[used + 1] = '\0';
  sim_console_write_text(text);
}

#endif
