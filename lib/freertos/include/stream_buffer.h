/*
 * Declares a byte stream for one writer and one reader, built in memory the caller supplies.
 * xStreamBufferGenericCreateStatic turns a storage area and a control block, both owned by the
 * caller, into an opaque handle. The send calls fill the stream through that handle and the
 * receive calls drain it. Task-context calls take a time-out in ticks. The FromISR forms cannot
 * wait; instead they take a flag that is set when the call readies a task of higher priority, so
 * the interrupt can ask for a switch.
 */
#ifndef STREAM_BUFFER_H
#define STREAM_BUFFER_H

#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct StreamBufferDef_t;
typedef struct StreamBufferDef_t* StreamBufferHandle_t;

/* A byte pipe for one writer and one reader. The storage area holds
 * xBufferSizeBytes + 1 bytes. A reader blocked on an empty buffer wakes once
 * xTriggerLevelBytes are available (or at its time-out, with what there is). */
StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t xBufferSizeBytes,
                                                      size_t xTriggerLevelBytes,
                                                      BaseType_t xIsMessageBuffer,
                                                      uint8_t* pucStreamBufferStorageArea,
                                                      StaticStreamBuffer_t* pxStaticStreamBuffer);
/* Plain stream buffers pass pdFALSE as xIsMessageBuffer, so the bytes are not split into messages. */
#define xStreamBufferCreateStatic(size, trigger, storage, buffer) \
  xStreamBufferGenericCreateStatic((size), (trigger), pdFALSE, (storage), (buffer))
void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer);
/* Returns how many bytes were actually written. This can be fewer than xDataLengthBytes when space
   runs out before xTicksToWait elapses. */
size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                         size_t xDataLengthBytes, TickType_t xTicksToWait);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                size_t xDataLengthBytes, BaseType_t* pxHigherPriorityTaskWoken);
size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                            size_t xBufferLengthBytes, TickType_t xTicksToWait);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                   size_t xBufferLengthBytes, BaseType_t* pxHigherPriorityTaskWoken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel);

#ifdef __cplusplus
}
#endif

#endif
