#include "core/vexo_event_loop_link.h"

#include "core/check.h"
#include "core/vexo_kernel.h"

namespace {

// The slots change inside critical sections of other contexts; read them as memory.
VexoEventLoopItem* load(VexoEventLoopItem* const& slot) {
    return __atomic_load_n(&slot, __ATOMIC_RELAXED);
}

} // namespace

void vexo_event_loop_link_notify(VexoEventLoopLink* link, VexoEventLoopEvent event) {
    vexo_check(link);

    VexoEventLoopItem* VexoEventLoopLink::*slot = nullptr;
    if(event & VexoEventLoopEventIn) {
        slot = &VexoEventLoopLink::item_in;
    } else if(event & VexoEventLoopEventOut) {
        slot = &VexoEventLoopLink::item_out;
    } else {
        vexo_crash();
    }

    // Nobody subscribed: the usual case, and it must stay cheap. Reading an empty slot
    // outside the critical section is safe: a subscription made after the object's
    // change checks the object's level itself.
    if(load(link->*slot) == nullptr) {
        return;
    }

    vexo::CriticalSection critical;
    // Read again: the subscription may have gone since the first look.
    if(VexoEventLoopItem* item = link->*slot) {
        vexo_event_loop_item_notify(item);
    }
}

bool vexo_event_loop_link_is_linked(const VexoEventLoopLink* link) {
    vexo_check(link);
    vexo::CriticalSection critical;
    return link->item_in != nullptr || link->item_out != nullptr;
}

// An image without the event loop has nothing that can fill a slot, so an item here
// means a corrupted object. The event loop's own definition replaces this one.
extern "C" __attribute__((weak)) void vexo_event_loop_item_notify(VexoEventLoopItem* item) {
    (void)item;
    vexo_crash();
}
