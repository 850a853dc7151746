/*
 * Declares the event group calls: a handle names a kernel object built in caller-supplied
 * StaticEventGroup_t storage, whose bits tasks and interrupts set or clear and on which tasks wait
 * for any or all of a mask. Only static creation is declared, in line with the scheduler settings
 * that turn dynamic allocation off. timers.h is included because changes made from an interrupt
 * are run later by the timer service task.
 */
#ifndef EVENT_GROUPS_H
#define EVENT_GROUPS_H

#include "timers.h"

#ifdef __cplusplus
extern "C" {
#endif

struct EventGroupDef_t;
typedef struct EventGroupDef_t* EventGroupHandle_t;
/* With the 32-bit TickType_t of the port, the masks a caller may use lie within 0x00FFFFFF. */
typedef TickType_t EventBits_t; /* 24 usable bits; the top byte is the kernel's */

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer);
void vEventGroupDelete(EventGroupHandle_t xEventGroup);
EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet);
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);
/* Returns the bits as they stood when the wait ended, so the caller compares them with the mask to
   tell a satisfied wait from a timeout. */
EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait);
EventBits_t xEventGroupSync(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                            const EventBits_t uxBitsToWaitFor, TickType_t xTicksToWait);
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup);
/* Clearing the mask 0 leaves every bit as it is and returns the current value. */
#define xEventGroupGetBits(g) xEventGroupClearBits((g), 0)
/* From an interrupt the change is handed to the timer service task and takes
 * effect when that task runs. */
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup,
                                       const EventBits_t uxBitsToClear);
/* The functions that the deferred set and clear run in the timer service task, with the bits
   passed as the callback's 32-bit argument. */
void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet);
void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear);

#ifdef __cplusplus
}
#endif

#endif
