/*
 * Semaphore and mutex calls as macros over the queue calls. Each semaphore is a queue of zero-size
 * items: a give is a send with no data, a take is a receive, and the count is the number of items
 * waiting.
 */
#ifndef SEMAPHORE_H
#define SEMAPHORE_H

#include "queue.h"

typedef QueueHandle_t SemaphoreHandle_t;

#define semBINARY_SEMAPHORE_QUEUE_LENGTH ((uint8_t)1U)
#define semSEMAPHORE_QUEUE_ITEM_LENGTH ((uint8_t)0U)
#define semGIVE_BLOCK_TIME ((TickType_t)0U)

/* A binary semaphore starts empty. */
#define xSemaphoreCreateBinaryStatic(buffer)                                         \
  xQueueGenericCreateStatic(semBINARY_SEMAPHORE_QUEUE_LENGTH, semSEMAPHORE_QUEUE_ITEM_LENGTH, \
                            NULL, (buffer), queueQUEUE_TYPE_BINARY_SEMAPHORE)
#define xSemaphoreCreateCountingStatic(max, initial, buffer) \
  xQueueCreateCountingSemaphoreStatic((max), (initial), (buffer))
/* The mutex type, unlike the binary semaphore, records its holder, which xSemaphoreGetMutexHolder
   reads. */
#define xSemaphoreCreateMutexStatic(buffer) xQueueCreateMutexStatic(queueQUEUE_TYPE_MUTEX, (buffer))
#define xSemaphoreCreateRecursiveMutexStatic(buffer) \
  xQueueCreateMutexStatic(queueQUEUE_TYPE_RECURSIVE_MUTEX, (buffer))

#define xSemaphoreTake(s, wait) xQueueSemaphoreTake((s), (wait))
/* The block time of 0 means that giving a semaphore already at its limit, such as a binary
   semaphore given twice, returns pdFAIL at once. */
#define xSemaphoreGive(s) xQueueGenericSend((QueueHandle_t)(s), NULL, semGIVE_BLOCK_TIME, queueSEND_TO_BACK)
#define xSemaphoreTakeRecursive(m, wait) xQueueTakeMutexRecursive((m), (wait))
#define xSemaphoreGiveRecursive(m) xQueueGiveMutexRecursive((m))
/* A NULL buffer is valid here because the item length is 0. */
#define xSemaphoreTakeFromISR(s, w) xQueueReceiveFromISR((QueueHandle_t)(s), NULL, (w))
#define xSemaphoreGiveFromISR(s, w) xQueueGiveFromISR((QueueHandle_t)(s), (w))
#define vSemaphoreDelete(s) vQueueDelete((QueueHandle_t)(s))
#define uxSemaphoreGetCount(s) uxQueueMessagesWaiting((QueueHandle_t)(s))
#define uxSemaphoreGetCountFromISR(s) uxQueueMessagesWaitingFromISR((QueueHandle_t)(s))
#define xSemaphoreGetMutexHolder(s) xQueueGetMutexHolder((s))
#define xSemaphoreGetMutexHolderFromISR(s) xQueueGetMutexHolderFromISR((s))

#endif
