/*
 * Starts the kernel and the board's early stage, runs the caller's init task in an "Init" thread
 * of its own, and starts service threads from table rows with their appid.
 */
#include "startup/kestrum_boot.h"

#include "core/vexo.h"
#include "hal/vexo_hal.h"

extern "C" {

void kestrum_boot(VexoThreadCallback init_task) {
    vexo_init();
    vexo_hal_init_early();
    VexoThread* init = vexo_thread_alloc_ex("Init", 4096, init_task, nullptr);
    vexo_thread_set_priority(init, VexoThreadPriorityInit);
    vexo_thread_start(init);
    vexo_run();
    vexo_crash("Kernel is Dead");
}

void kestrum_start_service(const KestrumInternalApplication* service) {
    VexoThread* thread = vexo_thread_alloc_service(service->name, service->stack_size, service->app, nullptr);
    vexo_thread_set_appid(thread, service->appid);
    vexo_thread_start(thread);
}

}  // extern "C"
