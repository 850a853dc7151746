// Which changes of a kernel object notify which direction of its event-loop link. The
// event loop is replaced by a subscription item that counts its notifications.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tests/sync_scenario.h"
#include "core/vexo_event_loop_link.h"
#include "core/vexo_message_queue.h"
#include "core/vexo_semaphore.h"
#include "core/vexo_stream_buffer.h"

// This is the full definition of the item type that a link points at. Its only state is the number
// of notifications it has received, which record_step reads and then sets back to zero.
struct VexoEventLoopItem {
    int notifications;
};

// C linkage makes this match the kernel's declaration. Each call counts one notification on the
// item it is given, and the expectations below depend on the link's notify reaching it.
extern "C" void vexo_event_loop_item_notify(VexoEventLoopItem* item) {
    ++item->notifications;
}

using sync_scenario::in_interrupt;
using sync_scenario::record;
using sync_scenario::records;
using sync_scenario::run;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// g_in counts notifications of the In direction and g_out those of Out. Every test in this file
// shares them.
VexoEventLoopItem g_in;
VexoEventLoopItem g_out;

// Both directions of the object's link point straight at the counters, so one object reports In
// and Out at once with no event loop involved.
void subscribe(const VexoEventLoopContract& contract, void* object) {
    VexoEventLoopLink* link = contract.get_link(object);
    link->item_in = &g_in;
    link->item_out = &g_out;
}

// Zeroes the whole link, which clears both item pointers. Tests do this before freeing, because
// ObjectsCannotBeFreedWhileLinked shows that freeing a linked object halts.
void unsubscribe(const VexoEventLoopContract& contract, void* object) {
    *contract.get_link(object) = {};
}

// "<step>: in <n> out <n>", then counting starts again.
void record_step(const char* step, const VexoEventLoopContract& contract, void* object) {
    // Counts are the notifications since the previous step; levels are the object's readiness
    // right now. After the first put into a queue of one, for example, this records in 1 out 0,
    // level in 1 out 0.
    record("%s: in %d out %d, level in %d out %d", step, g_in.notifications, g_out.notifications,
           contract.get_level(object, VexoEventLoopEventIn), contract.get_level(object, VexoEventLoopEventOut));
    // Zeroing here means each recorded line shows only its own step's notifications.
    g_in.notifications = g_out.notifications = 0;
}

// The queue has room for one four-byte message, so one put fills it and one get empties it.
TEST(VexoEventLoopLink, MessageQueueNotifiesInOnPutAndOutOnGet) {
    SimResult r = run([] {
        // Static so that the captureless interrupt lambda below can reach the queue.
        static VexoMessageQueue* queue;
        queue = vexo_message_queue_alloc(1, 4);
        const auto& contract = vexo_message_queue_event_loop_contract;
        subscribe(contract, queue);
        uint32_t message = 1;
        record_step("empty", contract, queue);
        // With a timeout of 0 no call here waits. A put to a full queue or a get from an empty one
        // fails at once, and the expectations show that it notifies neither direction.
        vexo_message_queue_put(queue, &message, 0);
        record_step("put", contract, queue);
        vexo_message_queue_put(queue, &message, 0);
        record_step("put to a full queue", contract, queue);
        vexo_message_queue_get(queue, &message, 0);
        record_step("get", contract, queue);
        vexo_message_queue_get(queue, &message, 0);
        record_step("get from an empty queue", contract, queue);
        // The put runs in the handler of the test line. The expectation shows that In is notified
        // from interrupt context just as it is from a thread.
        in_interrupt([] {
            uint32_t message = 2;
            vexo_message_queue_put(queue, &message, 0);
        });
        record_step("put from an interrupt", contract, queue);
        unsubscribe(contract, queue);
        vexo_message_queue_free(queue);
    });

    EXPECT_THAT(
        records(r),
        ElementsAre(
            "empty: in 0 out 0, level in 0 out 1",
            "put: in 1 out 0, level in 1 out 0",
            "put to a full queue: in 0 out 0, level in 1 out 0",
            "get: in 0 out 1, level in 0 out 1",
            "get from an empty queue: in 0 out 0, level in 0 out 1",
            "put from an interrupt: in 1 out 0, level in 1 out 0",
            "end"));
}

TEST(VexoEventLoopLink, SemaphoreNotifiesInOnReleaseAndOutOnAcquire) {
    SimResult r = run([] {
        // The maximum is 2 and the count starts at 1. The first release reaches the maximum, so
        // the second changes nothing and notifies nothing.
        VexoSemaphore* semaphore = vexo_semaphore_alloc(2, 1);
        const auto& contract = vexo_semaphore_event_loop_contract;
        subscribe(contract, semaphore);
        vexo_semaphore_release(semaphore);
        record_step("release", contract, semaphore);
        vexo_semaphore_release(semaphore);
        record_step("release at the maximum", contract, semaphore);
        vexo_semaphore_acquire(semaphore, 0);
        record_step("acquire", contract, semaphore);
        // The first acquire takes the count from 1 to 0. The second finds it at 0 and returns at
        // once, so the step records a single Out notification and the In level drops to 0.
        vexo_semaphore_acquire(semaphore, 0);
        vexo_semaphore_acquire(semaphore, 0);
        record_step("acquire twice, once empty", contract, semaphore);
        unsubscribe(contract, semaphore);
        vexo_semaphore_free(semaphore);
    });

    EXPECT_THAT(
        records(r),
        ElementsAre(
            "release: in 1 out 0, level in 1 out 0",
            "release at the maximum: in 0 out 0, level in 1 out 0",
            "acquire: in 0 out 1, level in 1 out 1",
            "acquire twice, once empty: in 0 out 1, level in 0 out 1",
            "end"));
}

TEST(VexoEventLoopLink, StreamBufferNotifiesInOnlyFromItsTriggerLevel) {
    SimResult r = run([] {
        // Eight bytes with a trigger level of four. The In level is up from the first byte, but In
        // is notified only once the contents reach four bytes.
        VexoStreamBuffer* stream = vexo_stream_buffer_alloc(8, 4);
        const auto& contract = vexo_stream_buffer_event_loop_contract;
        subscribe(contract, stream);
        vexo_stream_buffer_send(stream, "ab", 2, 0);
        record_step("below the trigger level", contract, stream);
        vexo_stream_buffer_send(stream, "cd", 2, 0);
        record_step("at the trigger level", contract, stream);
        // Four bytes are free. After these two sends the Out level reads 0 and the step records
        // one In notification.
        vexo_stream_buffer_send(stream, "0123456789", 10, 0);
        vexo_stream_buffer_send(stream, "x", 1, 0);
        record_step("filled, then full", contract, stream);
        char data[8];
        // Taking 3 of the 8 bytes frees room and notifies Out. Five bytes remain, so the In level
        // stays 1.
        vexo_stream_buffer_receive(stream, data, 3, 0);
        record_step("receive", contract, stream);
        // The first receive takes the remaining five bytes and the second finds nothing, giving
        // one Out notification in all.
        vexo_stream_buffer_receive(stream, data, 8, 0);
        vexo_stream_buffer_receive(stream, data, 8, 0);
        record_step("receive the rest, then nothing", contract, stream);
        unsubscribe(contract, stream);
        vexo_stream_buffer_free(stream);
    });

    EXPECT_THAT(
        records(r),
        ElementsAre(
            "below the trigger level: in 0 out 0, level in 1 out 1",
            "at the trigger level: in 1 out 0, level in 1 out 1",
            "filled, then full: in 1 out 0, level in 1 out 0",
            "receive: in 0 out 1, level in 1 out 1",
            "receive the rest, then nothing: in 0 out 1, level in 0 out 1",
            "end"));
}

TEST(VexoEventLoopLink, ObjectsCannotBeFreedWhileLinked) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    // The unary plus turns each captureless lambda into a plain function pointer. The list then
    // has one element type, and run accepts it.
    for(auto body : {+[] {
             // No body here unsubscribes, so each free meets a linked object and each run is
             // expected to halt in a vexo_check.
             VexoMessageQueue* queue = vexo_message_queue_alloc(1, 1);
             subscribe(vexo_message_queue_event_loop_contract, queue);
             vexo_message_queue_free(queue);
         },
         +[] {
             VexoSemaphore* semaphore = vexo_semaphore_alloc(1, 1);
             subscribe(vexo_semaphore_event_loop_contract, semaphore);
             vexo_semaphore_free(semaphore);
         },
         +[] {
             VexoStreamBuffer* stream = vexo_stream_buffer_alloc(1, 1);
             subscribe(vexo_stream_buffer_event_loop_contract, stream);
             vexo_stream_buffer_free(stream);
         }}) {
        SimResult r = run(body);
        EXPECT_EQ(r.outcome, SimOutcome::Halted) << r.console;
        EXPECT_THAT(r.message, HasSubstr("vexo_check failed"));
    }
}

TEST(VexoEventLoopLink, NotifyWithoutADirectionIsFatal) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    SimResult r = run([] {
        // A zero-initialised link has no item in either direction, and the event passed carries
        // only the edge flag, with neither In nor Out. The expected message is Fatal Error, not a
        // failed vexo_check.
        VexoEventLoopLink link = {};
        vexo_event_loop_link_notify(&link, VexoEventLoopEventFlagEdge);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Halted) << r.console;
    EXPECT_THAT(r.message, HasSubstr("Fatal Error"));
}

} // namespace
