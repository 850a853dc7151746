// Stream buffers, as FreeRTOS makes them: a ring of the given length between one writer
// and one reader, holding one byte less than its length (head equal to tail is empty).
// Static creation takes the length as given, so a buffer that must hold N bytes is
// created with N + 1 and storage of N + 1 bytes. The reader waits once while the buffer
// is empty and is woken when a send reaches the trigger level; the writer waits for room
// for all it sends, capped at the ring's length, so a send of more than the buffer
// holds waits out its whole time-out before writing what fits.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/sim/kernel/kernel.h"
#include "stream_buffer.h"

struct StreamBufferDef_t {
  uint8_t* storage = nullptr;
  size_t length = 0;  // one byte stays free to tell full from empty
  size_t head = 0;    // next byte written
  size_t tail = 0;    // next byte read
  size_t trigger = 1;
  kernel::List readers;
  kernel::List writers;
};

static_assert(sizeof(StreamBufferDef_t) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t too small");

namespace {

using namespace kernel;

size_t available(const StreamBufferDef_t* b) { return (b->head + b->length - b->tail) % b->length; }

size_t space(const StreamBufferDef_t* b) { return b->length - 1 - available(b); }

size_t write_bytes(StreamBufferDef_t* b, const void* data, size_t size) {
  size = std::min(size, space(b));
  const auto* bytes = static_cast<const uint8_t*>(data);
  const size_t first = std::min(size, b->length - b->head);
  std::memcpy(b->storage + b->head, bytes, first);
  std::memcpy(b->storage, bytes + first, size - first);
  b->head = (b->head + size) % b->length;
  return size;
}

size_t read_bytes(StreamBufferDef_t* b, void* data, size_t size) {
  size = std::min(size, available(b));
  auto* bytes = static_cast<uint8_t*>(data);
  const size_t first = std::min(size, b->length - b->tail);
  std::memcpy(bytes, b->storage + b->tail, first);
  std::memcpy(bytes + first, b->storage, size - first);
  b->tail = (b->tail + size) % b->length;
  return size;
}

// After a write: the reader is woken once the trigger level is there.
bool written(StreamBufferDef_t* b, size_t count) {
  return count > 0 && available(b) >= b->trigger && wake_first(b->readers);
}

}  // namespace

StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                                      BaseType_t xIsMessageBuffer,
                                                      uint8_t* pucStreamBufferStorageArea,
                                                      StaticStreamBuffer_t* pxStaticStreamBuffer) {
  configASSERT(pucStreamBufferStorageArea != nullptr && pxStaticStreamBuffer != nullptr);
  configASSERT(xIsMessageBuffer == pdFALSE);  // message buffers are not in use
  configASSERT(xBufferSizeBytes > 0 && xTriggerLevelBytes <= xBufferSizeBytes);
  api_entry();
  auto* b = new (pxStaticStreamBuffer) StreamBufferDef_t;
  b->storage = pucStreamBufferStorageArea;
  b->length = xBufferSizeBytes;
  b->trigger = xTriggerLevelBytes == 0 ? 1 : xTriggerLevelBytes;
  return b;
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) { configASSERT(xStreamBuffer != nullptr); }

size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait) {
  StreamBufferDef_t* b = xStreamBuffer;
  configASSERT(b != nullptr && (pvTxData != nullptr || xDataLengthBytes == 0));
  api_entry();
  const size_t required = std::min(xDataLengthBytes, b->length);
  if (xTicksToWait != 0) {
    TimeOut_t timeout;
    vTaskSetTimeOutState(&timeout);
    do {
      if (space(b) >= required) break;
      // One writer at a time.
      configASSERT(b->writers.empty());
      wait_on(b->writers, xTicksToWait);
    } while (xTaskCheckForTimeOut(&timeout, &xTicksToWait) == pdFALSE);
  }
  const size_t count = write_bytes(b, pvTxData, xDataLengthBytes);
  if (written(b, count)) yield();
  return count;
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                size_t xDataLengthBytes, BaseType_t* pxHigherPriorityTaskWoken) {
  StreamBufferDef_t* b = xStreamBuffer;
  configASSERT(b != nullptr && (pvTxData != nullptr || xDataLengthBytes == 0));
  const size_t count = write_bytes(b, pvTxData, xDataLengthBytes);
  if (written(b, count) && pxHigherPriorityTaskWoken != nullptr) *pxHigherPriorityTaskWoken = pdTRUE;
  return count;
}

size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait) {
  StreamBufferDef_t* b = xStreamBuffer;
  configASSERT(b != nullptr && (pvRxData != nullptr || xBufferLengthBytes == 0));
  api_entry();
  // One wait at most: woken by a send that reached the trigger level, or at the time-out.
  if (xTicksToWait != 0 && available(b) == 0) {
    configASSERT(b->readers.empty());  // one reader at a time
    wait_on(b->readers, xTicksToWait);
  }
  const size_t count = read_bytes(b, pvRxData, xBufferLengthBytes);
  if (count > 0 && wake_first(b->writers)) yield();
  return count;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                   size_t xBufferLengthBytes, BaseType_t* pxHigherPriorityTaskWoken) {
  StreamBufferDef_t* b = xStreamBuffer;
  configASSERT(b != nullptr && (pvRxData != nullptr || xBufferLengthBytes == 0));
  const size_t count = read_bytes(b, pvRxData, xBufferLengthBytes);
  if (count > 0 && wake_first(b->writers) && pxHigherPriorityTaskWoken != nullptr) {
    *pxHigherPriorityTaskWoken = pdTRUE;
  }
  return count;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
  configASSERT(xStreamBuffer != nullptr);
  return available(xStreamBuffer);
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
  configASSERT(xStreamBuffer != nullptr);
  return space(xStreamBuffer);
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
  return xStreamBufferBytesAvailable(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
  return xStreamBufferSpacesAvailable(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
  configASSERT(xStreamBuffer != nullptr);
  // Not while a task waits on it.
  if (!xStreamBuffer->readers.empty() || !xStreamBuffer->writers.empty()) return pdFAIL;
  xStreamBuffer->head = xStreamBuffer->tail = 0;
  return pdPASS;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
  configASSERT(xStreamBuffer != nullptr);
  // Checked against the ring's length, as FreeRTOS does, though the buffer holds one byte less.
  if (xTriggerLevel > xStreamBuffer->length) return pdFALSE;
  xStreamBuffer->trigger = xTriggerLevel == 0 ? 1 : xTriggerLevel;
  return pdTRUE;
}
