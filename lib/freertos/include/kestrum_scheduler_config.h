/* Scheduler settings of the image, the same on the device and on the simulated board.
 * Each platform's FreeRTOSConfig.h includes them and adds what belongs to its port. */
#ifndef KESTRUM_SCHEDULER_CONFIG_H
#define KESTRUM_SCHEDULER_CONFIG_H

#include <stdint.h>

#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configUSE_TICKLESS_IDLE 1
#define configIDLE_SHOULD_YIELD 1
#define configCPU_CLOCK_HZ 160000000UL
#define configTICK_RATE_HZ 1000U
#define configMAX_PRIORITIES 32U
#define configMINIMAL_STACK_SIZE 128U
#define configMAX_TASK_NAME_LEN 32U
#define configUSE_16_BIT_TICKS 0
#define configUSE_TASK_NOTIFICATIONS 1
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3U
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configQUEUE_REGISTRY_SIZE 0
#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 0
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2
#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 2U
#define configTIMER_QUEUE_LENGTH 32U
#define configTIMER_TASK_STACK_DEPTH 256U
#define configIDLE_TASK_NAME "(-_-)"
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"
#define configCHECK_FOR_STACK_OVERFLOW 0
#define configUSE_IDLE_HOOK 0
#define configUSE_TICK_HOOK 0

/* Cortex-M33 with 4 priority bits: the kernel runs at the lowest priority and
 * masks 5..15 in its critical sections; 0..4 stay free for handlers that never call
 * the kernel. */
#define configPRIO_BITS 4
#define configLIBRARY_LOWEST_INTERRUPT_PRIORITY 15
#define configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY 5
#define configKERNEL_INTERRUPT_PRIORITY (configLIBRARY_LOWEST_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))
#define configMAX_SYSCALL_INTERRUPT_PRIORITY \
  (configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))

#define INCLUDE_vTaskPrioritySet 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskSuspend 1
#define INCLUDE_xTaskDelayUntil 1
#define INCLUDE_vTaskDelay 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_xTaskGetIdleTaskHandle 1
#define INCLUDE_eTaskGetState 1
#define INCLUDE_xTimerPendFunctionCall 1
#define INCLUDE_xSemaphoreGetMutexHolder 1
#define INCLUDE_xTaskResumeFromISR 1
#define INCLUDE_pxTaskGetStackStart 1

/* Every failed assertion goes to the application's hook (the kernel layer turns it
 * into its fatal error). */
#ifdef __cplusplus
extern "C" {
#endif
void vAssertCalled(const char* file, int line);
#ifdef __cplusplus
}
#endif
#define configASSERT(x)                   \
  do {                                    \
    if ((x) == 0) vAssertCalled(__FILE__, __LINE__); \
  } while (0)

/* The MPU's stack guard follows the running task: the kernel calls this once it has
 * chosen the task to switch in, so an overrun of that task's stack faults. */
#ifdef __cplusplus
extern "C" {
#endif
void vexo_hal_mpu_set_stack_protection(uint32_t* stack);
#ifdef __cplusplus
}
#endif
#define traceTASK_SWITCHED_IN() \
  vexo_hal_mpu_set_stack_protection((uint32_t*)pxTaskGetStackStart(xTaskGetCurrentTaskHandle()))

#endif
