/*
 * Keeps a singly linked list of callbacks, newest first, guarded by a normal mutex. publish calls
 * each callback in turn on the publishing thread while holding that mutex. A callback must
 * therefore not subscribe or unsubscribe on the same hub, since that would take the non-recursive
 * mutex again. Subscription nodes are heap-allocated by subscribe and freed only by unsubscribe,
 * and the hub may be freed only once its list is empty.
 */
#include "core/vexo_pubsub.h"

#include "core/check.h"
#include "core/vexo_mutex.h"

#include <cstdlib>

struct VexoPubSubSubscription {
    VexoPubSubSubscription* next;
    VexoPubSubCallback callback;
    void* callback_context;
};

struct VexoPubSub {
    VexoPubSubSubscription* items; // newest first
    VexoMutex* mutex;
};

namespace {

// The mutex is held for one scope. Any acquire or release failure, such as ErrorISR from interrupt
// context, is fatal, so hub operations are for threads only.
class HubLock {
public:
    explicit HubLock(VexoPubSub* pubsub)
        : mutex_(pubsub->mutex) {
        vexo_check(vexo_mutex_acquire(mutex_, VexoWaitForever) == VexoStatusOk);
    }
    ~HubLock() {
        vexo_check(vexo_mutex_release(mutex_) == VexoStatusOk);
    }
    HubLock(const HubLock&) = delete;
    HubLock& operator=(const HubLock&) = delete;

private:
    VexoMutex* mutex_;
};

} // namespace

VexoPubSub* vexo_pubsub_alloc(void) {
    auto* pubsub = static_cast<VexoPubSub*>(malloc(sizeof(VexoPubSub)));
    pubsub->mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    return pubsub;
}

void vexo_pubsub_free(VexoPubSub* pubsub) {
    vexo_check(pubsub);
    vexo_check(pubsub->items == nullptr);
    vexo_mutex_free(pubsub->mutex);
    free(pubsub);
}

VexoPubSubSubscription* vexo_pubsub_subscribe(VexoPubSub* pubsub, VexoPubSubCallback callback, void* context) {
    vexo_check(pubsub);
    vexo_check(callback);

    // The node is allocated and filled before locking, so only the two-pointer splice at the head
    // happens under the mutex.
    auto* subscription = static_cast<VexoPubSubSubscription*>(malloc(sizeof(VexoPubSubSubscription)));
    subscription->callback = callback;
    subscription->callback_context = context;

    HubLock lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    return subscription;
}

void vexo_pubsub_unsubscribe(VexoPubSub* pubsub, VexoPubSubSubscription* subscription) {
    vexo_check(pubsub);
    vexo_check(subscription);

    bool found = false;
    {
        HubLock lock(pubsub);
        // Walking the address of each link lets the head and inner nodes be unlinked the same way.
        for(VexoPubSubSubscription** link = &pubsub->items; *link; link = &(*link)->next) {
            if(*link == subscription) {
                *link = subscription->next;
                found = true;
                break;
            }
        }
    }
    // Unsubscribing a node that is not in this hub is fatal. The node is freed after the lock is
    // dropped, once no publish can reach it.
    vexo_check(found);
    free(subscription);
}

void vexo_pubsub_publish(VexoPubSub* pubsub, void* message) {
    vexo_check(pubsub);

    HubLock lock(pubsub);
    for(VexoPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
}
