// Defaults of the application's hooks, for programs that bring none (the sim's own
// tests and benchmarks). They are weak: the kernel layer's definitions replace them.
#include <cstdio>

#include "FreeRTOS.h"
#include "platform/sim/sim_cpu.h"
#include "task.h"

extern "C" __attribute__((weak)) void vAssertCalled(const char* file, int line) {
  char message[256];
  std::snprintf(message, sizeof message, "FreeRTOS Assert at %s:%d", file, line);
  sim_cpu_halt(message);
}

extern "C" __attribute__((weak)) void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer,
                                                                    StackType_t** ppxIdleTaskStackBuffer,
                                                                    uint32_t* pulIdleTaskStackSize) {
  static StaticTask_t tcb;
  static StackType_t stack[configMINIMAL_STACK_SIZE];
  *ppxIdleTaskTCBBuffer = &tcb;
  *ppxIdleTaskStackBuffer = stack;
  *pulIdleTaskStackSize = configMINIMAL_STACK_SIZE;
}

extern "C" __attribute__((weak)) void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer,
                                                                     StackType_t** ppxTimerTaskStackBuffer,
                                                                     uint32_t* pulTimerTaskStackSize) {
  static StaticTask_t tcb;
  static StackType_t stack[configTIMER_TASK_STACK_DEPTH];
  *ppxTimerTaskTCBBuffer = &tcb;
  *ppxTimerTaskStackBuffer = stack;
  *pulTimerTaskStackSize = configTIMER_TASK_STACK_DEPTH;
}

// Programs without the board layer have no MPU to move the stack guard on.
extern "C" __attribute__((weak)) void vexo_hal_mpu_set_stack_protection(uint32_t*) {}
