/*
 * Declares software timers that do no work in the caller. Every start, stop, reset, period change
 * and deletion becomes a command that xTimerGenericCommand posts to the timer service task. That
 * task also runs the timer callbacks and any pended function calls. The command IDs split at
 * tmrFIRST_FROM_ISR_COMMAND; the macros choose the task or ISR ID and supply the tick count the
 * command is measured from. xTimerCreateTimerTask is called when the scheduler starts.
 */
#ifndef TIMERS_H
#define TIMERS_H

#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tmrTimerControl;
typedef struct tmrTimerControl* TimerHandle_t;
typedef void (*TimerCallbackFunction_t)(TimerHandle_t xTimer);
typedef void (*PendedFunction_t)(void* pvParameter1, uint32_t ulParameter2);

/* Negative IDs are not timer commands but pended function calls, one from an ISR and one from a
   task. */
#define tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR ((BaseType_t)-2)
#define tmrCOMMAND_EXECUTE_CALLBACK ((BaseType_t)-1)
#define tmrCOMMAND_START_DONT_TRACE ((BaseType_t)0)
#define tmrCOMMAND_START ((BaseType_t)1)
#define tmrCOMMAND_RESET ((BaseType_t)2)
#define tmrCOMMAND_STOP ((BaseType_t)3)
#define tmrCOMMAND_CHANGE_PERIOD ((BaseType_t)4)
#define tmrCOMMAND_DELETE ((BaseType_t)5)
/* IDs from 6 upward come from an interrupt. The first ISR command shares the value 6 with
   tmrCOMMAND_START_FROM_ISR, so the test ID >= tmrFIRST_FROM_ISR_COMMAND selects IDs 6 to 9. */
#define tmrFIRST_FROM_ISR_COMMAND ((BaseType_t)6)
#define tmrCOMMAND_START_FROM_ISR ((BaseType_t)6)
#define tmrCOMMAND_RESET_FROM_ISR ((BaseType_t)7)
#define tmrCOMMAND_STOP_FROM_ISR ((BaseType_t)8)
#define tmrCOMMAND_CHANGE_PERIOD_FROM_ISR ((BaseType_t)9)

/* Timers run in the timer service task "TimersSrv"; every change is a command sent
 * to it through its queue of configTIMER_QUEUE_LENGTH. */
TimerHandle_t xTimerCreateStatic(const char* pcTimerName, const TickType_t xTimerPeriodInTicks,
                                 const BaseType_t xAutoReload, void* pvTimerID,
                                 TimerCallbackFunction_t pxCallbackFunction,
                                 StaticTimer_t* pxTimerBuffer);
BaseType_t xTimerGenericCommand(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                const TickType_t xOptionalValue,
                                BaseType_t* pxHigherPriorityTaskWoken, const TickType_t xTicksToWait);
/* Start and reset pass the current tick count as xOptionalValue, so the expiry is counted from
   when the command was issued, not from when the service task reads it. */
#define xTimerStart(t, wait) xTimerGenericCommand((t), tmrCOMMAND_START, xTaskGetTickCount(), NULL, (wait))
/* Stop and delete need no value and pass 0. */
#define xTimerStop(t, wait) xTimerGenericCommand((t), tmrCOMMAND_STOP, 0U, NULL, (wait))
#define xTimerChangePeriod(t, period, wait) \
  xTimerGenericCommand((t), tmrCOMMAND_CHANGE_PERIOD, (period), NULL, (wait))
#define xTimerDelete(t, wait) xTimerGenericCommand((t), tmrCOMMAND_DELETE, 0U, NULL, (wait))
#define xTimerReset(t, wait) xTimerGenericCommand((t), tmrCOMMAND_RESET, xTaskGetTickCount(), NULL, (wait))
/* The ISR forms never block: xTicksToWait is 0, and w receives whether posting the command woke a
   task of higher priority. */
#define xTimerStartFromISR(t, w) \
  xTimerGenericCommand((t), tmrCOMMAND_START_FROM_ISR, xTaskGetTickCountFromISR(), (w), 0U)
#define xTimerStopFromISR(t, w) xTimerGenericCommand((t), tmrCOMMAND_STOP_FROM_ISR, 0, (w), 0U)
#define xTimerChangePeriodFromISR(t, period, w) \
  xTimerGenericCommand((t), tmrCOMMAND_CHANGE_PERIOD_FROM_ISR, (period), (w), 0U)
#define xTimerResetFromISR(t, w) \
  xTimerGenericCommand((t), tmrCOMMAND_RESET_FROM_ISR, xTaskGetTickCountFromISR(), (w), 0U)

BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer);
void* pvTimerGetTimerID(const TimerHandle_t xTimer);
void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID);
TickType_t xTimerGetPeriod(TimerHandle_t xTimer);
TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer);
const char* pcTimerGetName(TimerHandle_t xTimer);
void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload);
BaseType_t xTimerGetReloadMode(TimerHandle_t xTimer);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

/* Queues xFunctionToPend with its two arguments to run later in the timer service task. It waits
   up to xTicksToWait when the queue is full. */
BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                  uint32_t ulParameter2, TickType_t xTicksToWait);
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2,
                                         BaseType_t* pxHigherPriorityTaskWoken);

/* Used by the scheduler start. */
BaseType_t xTimerCreateTimerTask(void);

#ifdef __cplusplus
}
#endif

#endif
