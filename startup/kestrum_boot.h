/* How the image starts its threads: the boot from main to the running scheduler, and
 * the start of one service thread. Apart from kestrum.cpp so that programs that boot the
 * board as the image does need no service table of their own. */
#ifndef KESTRUM_STARTUP_KESTRUM_BOOT_H
#define KESTRUM_STARTUP_KESTRUM_BOOT_H

#include "core/check.h"
#include "core/vexo_thread.h"
#include "startup/kestrum.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kernel, early board stage, then `init_task` in the "Init" thread and the scheduler.
 * Never returns: a scheduler that comes back is fatal. */
VEXO_NORETURN void kestrum_boot(VexoThreadCallback init_task);

/* Starts the service thread `service` describes, with its name, stack and appid. */
void kestrum_start_service(const KestrumInternalApplication* service);

#ifdef __cplusplus
}
#endif

#endif
