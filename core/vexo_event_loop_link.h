/* The link between a waitable kernel object and the event loop.
 *
 * Every object that an event loop can watch embeds a VexoEventLoopLink. The loop puts
 * its subscription items into the link; the object calls vexo_event_loop_link_notify
 * after each change that may let a subscriber read (In) or write (Out). With nobody
 * subscribed both slots are empty and a notification costs two loads. */
#ifndef KESTRUM_CORE_VEXO_EVENT_LOOP_LINK_H
#define KESTRUM_CORE_VEXO_EVENT_LOOP_LINK_H

#include "core/vexo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Subscription direction and flags. */
typedef enum {
    VexoEventLoopEventIn = 0x00000001U, /* the object has something to take */
    VexoEventLoopEventOut = 0x00000002U, /* the object has room to put into */
    VexoEventLoopEventMask = 0x00000003U, /* direction bits */
    VexoEventLoopEventFlagEdge = 0x00000004U, /* call once per notification */
    VexoEventLoopEventFlagOnce = 0x00000008U, /* unsubscribe before the first call */
    VexoEventLoopEventFlagMask = 0xFFFFFFFCU,
    VexoEventLoopEventReserved = 0xFFFFFFFFU,
} VexoEventLoopEvent;

/* One subscription; defined by the event loop. */
typedef struct VexoEventLoopItem VexoEventLoopItem;

/* The subscription of each direction, or none. Written by the subscribing loop inside a
 * critical section, read by notifiers from any context. */
typedef struct {
    VexoEventLoopItem* item_in;
    VexoEventLoopItem* item_out;
} VexoEventLoopLink;

typedef VexoEventLoopLink* (*VexoEventLoopContractGetLink)(void* object);
/* True while the object can be taken from (In) or put into (Out). */
typedef bool (*VexoEventLoopContractGetLevel)(void* object, VexoEventLoopEvent event);

/* How the event loop reaches the link and the level of one kind of object. */
typedef struct {
    VexoEventLoopContractGetLink get_link;
    VexoEventLoopContractGetLevel get_level;
} VexoEventLoopContract;

/* Wakes the subscription of the event's direction: the In bit selects `item_in`, else
 * the Out bit `item_out`; an event with neither bit is fatal. Any context; never
 * allocates. */
void vexo_event_loop_link_notify(VexoEventLoopLink* link, VexoEventLoopEvent event);

/* True while a subscription of either direction is in the link (an object must not be
 * freed then). */
bool vexo_event_loop_link_is_linked(const VexoEventLoopLink* link);

/* Implemented by the event loop: queue the item on its loop's waiting list and wake the
 * loop's thread. Called inside a critical section, from any context. */
void vexo_event_loop_item_notify(VexoEventLoopItem* item);

#ifdef __cplusplus
}
#endif

#endif
