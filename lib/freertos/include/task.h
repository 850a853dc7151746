/*
 * Declares the kernel's task interface: tasks built in stack and control-block memory the caller
 * owns, delays, priorities, suspension, scheduler control, tick queries, thread-local pointers and
 * notification words. Every notification call goes through a Generic function, which takes an
 * index into the task's array of notification words. The macros below pass index 0 for the forms
 * without Indexed in their name, and a null pointer for any previous value they do not return. The
 * port drives time and switching through xTaskIncrementTick, vTaskSwitchContext and the
 * tickless-idle calls. The application must supply the memory of the idle and timer service tasks
 * through the two callbacks at the end.
 */
#ifndef INC_TASK_H
#define INC_TASK_H

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tskTaskControlBlock;
typedef struct tskTaskControlBlock* TaskHandle_t;

typedef enum { eRunning = 0, eReady, eBlocked, eSuspended, eDeleted, eInvalid } eTaskState;

/* What a notify call does with ulValue. eNoAction only marks the notification pending and eSetBits
   ORs ulValue into the word. eIncrement adds one and ignores ulValue. Both set-value forms write
   ulValue, but the WithoutOverwrite form refuses while an earlier notification is still pending. */
typedef enum {
  eNoAction = 0,
  eSetBits,
  eIncrement,
  eSetValueWithOverwrite,
  eSetValueWithoutOverwrite
} eNotifyAction;

/* Result of eTaskConfirmSleepModeStatus. It tells the port's tickless idle whether to abandon the
   sleep, sleep until the next timed event, or sleep with no timed wake-up. */
typedef enum { eAbortSleep = 0, eStandardSleep, eNoTasksWaitingTimeout } eSleepModeStatus;

/* Snapshot taken by vTaskSetTimeOutState: the tick count on entry and how often the tick count had
   wrapped. With both, xTaskCheckForTimeOut can measure elapsed ticks across a wrap. */
typedef struct xTIME_OUT {
  BaseType_t xOverflowCount;
  TickType_t xTimeOnEntering;
} TimeOut_t;

#define tskIDLE_PRIORITY ((UBaseType_t)0U)
/* Index used by every notification macro without Indexed in its name, so all of those share word 0
   of the task. */
#define tskDEFAULT_INDEX_TO_NOTIFY 0

/* Return values of xTaskGetSchedulerState. Suspended is 0 and not-started is 1, so a truth test on
   the result mixes up the states; compare against these names instead. */
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
/* The FromISR pair saves and restores the interrupt mask. Keep the value the enter macro returns
   and pass it to the exit macro, which lets these sections nest inside an interrupt. */
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

/* Tasks. Stack and control block come from the caller; the stack is filled with
 * 0xA5. On the simulated board the task's code runs on a host stack of its own, and
 * uxTaskGetStackHighWaterMark reports the stack depth minus the host stack's
 * deepest use (in words, at least 0): the host's frames are larger than the
 * device's, so the figure errs on the safe side. */
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName,
                               uint32_t ulStackDepth, void* pvParameters,
                               UBaseType_t uxPriority, StackType_t* puxStackBuffer,
                               StaticTask_t* pxTaskBuffer);
void vTaskDelete(TaskHandle_t xTaskToDelete);
void vTaskDelay(TickType_t xTicksToDelay);
BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement);
/* Discards the result of xTaskDelayUntil, which tells whether the task actually had to block. */
#define vTaskDelayUntil(pxPreviousWakeTime, xTimeIncrement) \
  ((void)xTaskDelayUntil((pxPreviousWakeTime), (xTimeIncrement)))
BaseType_t xTaskAbortDelay(TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask);
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);
eTaskState eTaskGetState(TaskHandle_t xTask);
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskResume(TaskHandle_t xTaskToResume);
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);

void vTaskStartScheduler(void);
/* vTaskSuspendAll stops context switches without masking interrupts. Each call must be matched by
   xTaskResumeAll, which returns pdTRUE when it has already performed a switch that was held back. */
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);

TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
UBaseType_t uxTaskGetNumberOfTasks(void);
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
TaskHandle_t xTaskGetHandle(const char* pcNameToQuery);
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
uint8_t* pxTaskGetStackStart(TaskHandle_t xTask);
TaskHandle_t xTaskGetIdleTaskHandle(void);

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);

/* Notifications: configTASK_NOTIFICATION_ARRAY_ENTRIES words per task. */
BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                              uint32_t ulValue, eNotifyAction eAction,
                              uint32_t* pulPreviousNotificationValue);
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken);
void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait);
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait);
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                       uint32_t ulBitsToClear);

/* These pass a null previous-value pointer. The AndQuery forms pass p, which receives the word as
   it was before the action. */
#define xTaskNotify(t, v, a) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), NULL)
#define xTaskNotifyIndexed(t, i, v, a) xTaskGenericNotify((t), (i), (v), (a), NULL)
#define xTaskNotifyAndQuery(t, v, a, p) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), (p))
#define xTaskNotifyAndQueryIndexed(t, i, v, a, p) xTaskGenericNotify((t), (i), (v), (a), (p))
#define xTaskNotifyFromISR(t, v, a, w) \
  xTaskGenericNotifyFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), NULL, (w))
#define xTaskNotifyIndexedFromISR(t, i, v, a, w) xTaskGenericNotifyFromISR((t), (i), (v), (a), NULL, (w))
#define xTaskNotifyAndQueryFromISR(t, v, a, p, w) \
  xTaskGenericNotifyFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), (p), (w))
#define xTaskNotifyAndQueryIndexedFromISR(t, i, v, a, p, w) \
  xTaskGenericNotifyFromISR((t), (i), (v), (a), (p), (w))
/* A give is eIncrement with a value of 0, which the increment action ignores, so the word counts
   like a semaphore that ulTaskNotifyTake takes. */
#define xTaskNotifyGive(t) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, 0, eIncrement, NULL)
#define xTaskNotifyGiveIndexed(t, i) xTaskGenericNotify((t), (i), 0, eIncrement, NULL)
#define vTaskNotifyGiveFromISR(t, w) vTaskGenericNotifyGiveFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (w))
#define vTaskNotifyGiveIndexedFromISR(t, i, w) vTaskGenericNotifyGiveFromISR((t), (i), (w))
#define xTaskNotifyWait(e, x, v, w) xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, (e), (x), (v), (w))
#define xTaskNotifyWaitIndexed(i, e, x, v, w) xTaskGenericNotifyWait((i), (e), (x), (v), (w))
/* c is xClearCountOnExit: pdTRUE sets the count to zero on return, while pdFALSE only decrements
   it. */
#define ulTaskNotifyTake(c, w) ulTaskGenericNotifyTake(tskDEFAULT_INDEX_TO_NOTIFY, (c), (w))
#define ulTaskNotifyTakeIndexed(i, c, w) ulTaskGenericNotifyTake((i), (c), (w))
#define xTaskNotifyStateClear(t) xTaskGenericNotifyStateClear((t), tskDEFAULT_INDEX_TO_NOTIFY)
#define xTaskNotifyStateClearIndexed(t, i) xTaskGenericNotifyStateClear((t), (i))
#define ulTaskNotifyValueClear(t, b) ulTaskGenericNotifyValueClear((t), tskDEFAULT_INDEX_TO_NOTIFY, (b))
#define ulTaskNotifyValueClearIndexed(t, i, b) ulTaskGenericNotifyValueClear((t), (i), (b))

/* Call this once before a retry loop, then pass the same TimeOut_t to xTaskCheckForTimeOut. That
   call lowers *pxTicksToWait by the ticks elapsed and returns pdTRUE once none remain. */
void vTaskSetTimeOutState(TimeOut_t* pxTimeOut);
BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait);

/* Used by the port (tick interrupt, context switch, tickless idle). */
BaseType_t xTaskIncrementTick(void);
/* Chooses the next task to run; the port calls it when a switch is due. */
void vTaskSwitchContext(void);
/* After a tickless sleep, the port advances the tick count by the ticks that passed without
   interrupts. */
void vTaskStepTick(TickType_t xTicksToJump);
eSleepModeStatus eTaskConfirmSleepModeStatus(void);

/* Provided by the application: memory of the idle and timer service tasks. */
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer,
                                   StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize);
void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer,
                                    StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize);

#ifdef __cplusplus
}
#endif

#endif
