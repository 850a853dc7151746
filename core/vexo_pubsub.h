/* Publish/subscribe hubs: a service broadcasts a message to every listener, whose
 * callbacks run synchronously in the publishing thread with the hub's lock held. A
 * callback must not subscribe, unsubscribe or publish on the same hub. Threads only. */
#ifndef KESTRUM_CORE_VEXO_PUBSUB_H
#define KESTRUM_CORE_VEXO_PUBSUB_H

#include "core/vexo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoPubSub VexoPubSub;
typedef struct VexoPubSubSubscription VexoPubSubSubscription;

typedef void (*VexoPubSubCallback)(const void* message, void* context);

VexoPubSub* vexo_pubsub_alloc(void);

/* Fatal while subscriptions remain. */
void vexo_pubsub_free(VexoPubSub* pubsub);

/* Returns the handle to unsubscribe with. Newer subscribers are called first. */
VexoPubSubSubscription* vexo_pubsub_subscribe(VexoPubSub* pubsub, VexoPubSubCallback callback, void* context);

/* Fatal when `subscription` is not subscribed to this hub. */
void vexo_pubsub_unsubscribe(VexoPubSub* pubsub, VexoPubSubSubscription* subscription);

/* Calls every subscriber with `message`. */
void vexo_pubsub_publish(VexoPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif

#endif
