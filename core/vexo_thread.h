/* Threads: a scheduler task wrapped in an object with a fixed lifecycle.
 *
 * Allocate, configure while Stopped, start, run, stop, join, free. A finished thread
 * hands itself to the thread scrubber (the Init thread), which deletes its scheduler
 * task; only then is it Stopped and may its owner read the return code, join or free
 * it. Every operation on a thread is fatal when given none. */
#ifndef KESTRUM_CORE_VEXO_THREAD_H
#define KESTRUM_CORE_VEXO_THREAD_H

#include "core/vexo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoThreadStateStopped = 0,
    VexoThreadStateStopping = 1,
    VexoThreadStateStarting = 2,
    VexoThreadStateRunning = 3,
} VexoThreadState;

typedef struct VexoThread VexoThread;

/* Thread body; its result becomes the thread's return code. */
typedef int32_t (*VexoThreadCallback)(void* context);

/* Called on every state change, in the thread that changes the state. */
typedef void (*VexoThreadStateCallback)(VexoThread* thread, VexoThreadState state, void* context);

/* Handler for signals sent to the thread; returns whether it handled the signal. */
typedef bool (*VexoThreadSignalCallback)(uint32_t signal, void* arg, void* context);

/* Receives the thread's buffered standard output. */
typedef void (*VexoThreadStdoutWriteCallback)(const char* data, size_t size, void* context);

/* Supplies the thread's standard input: reads up to `size` bytes, returns the count. */
typedef size_t (*VexoThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

/* Module start-up: creates the scrub queue. Before the scheduler starts. */
void vexo_thread_init(void);

/* The scrubber: waits for the next finished thread, deletes its scheduler task and
 * marks it Stopped. The Init thread calls it for ever. */
void vexo_thread_scrub(void);

VexoThread* vexo_thread_alloc(void);
VexoThread* vexo_thread_alloc_ex(const char* name, size_t stack_size, VexoThreadCallback callback, void* context);

/* A thread for the whole life of the system: object and stack are never freed, the
 * thread is never joined and its callback must never return. */
VexoThread* vexo_thread_alloc_service(const char* name, size_t stack_size, VexoThreadCallback callback, void* context);

void vexo_thread_free(VexoThread* thread);

/* Setters below are fatal unless the thread is Stopped. Texts are copied. */
void vexo_thread_set_name(VexoThread* thread, const char* name);
void vexo_thread_set_appid(VexoThread* thread, const char* appid);

/* Non-zero, at most 262140, a multiple of 4; not for service threads. */
void vexo_thread_set_stack_size(VexoThread* thread, size_t stack_size);

void vexo_thread_set_callback(VexoThread* thread, VexoThreadCallback callback);
void vexo_thread_set_context(VexoThread* thread, void* context);
void vexo_thread_set_state_callback(VexoThread* thread, VexoThreadStateCallback callback, void* context);
void vexo_thread_set_priority(VexoThread* thread, VexoThreadPriority priority);

/* Changes the calling thread's priority at once. */
void vexo_thread_set_current_priority(VexoThreadPriority priority);

/* Any state when called by the thread itself, otherwise Stopped only. */
void vexo_thread_set_signal_callback(VexoThread* thread, VexoThreadSignalCallback callback, void* context);
VexoThreadSignalCallback vexo_thread_get_signal_callback(const VexoThread* thread);

VexoThreadState vexo_thread_get_state(const VexoThread* thread);

/* Stopped only. */
int32_t vexo_thread_get_return_code(const VexoThread* thread);

void vexo_thread_start(VexoThread* thread);

/* Waits until the thread is Stopped; no time-out. */
bool vexo_thread_join(VexoThread* thread);

VexoThreadId vexo_thread_get_current_id(void);

/* The caller's thread object, or none (idle, timer task, before the scheduler). */
VexoThread* vexo_thread_get_current(void);

/* "system" from an interrupt, for no id, and for tasks that are not threads. */
const char* vexo_thread_get_appid(VexoThreadId thread_id);

void vexo_thread_yield(void);

/* Thread flags: returns the flag word after the update, or VexoFlagErrorParameter. */
uint32_t vexo_thread_flags_set(VexoThreadId thread_id, uint32_t flags);

/* Waits for any (VexoFlagWaitAny) or all (VexoFlagWaitAll) of `flags`; the awaited
 * bits are cleared unless VexoFlagNoClear. Returns the flags or a VexoFlagError value. */
uint32_t vexo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif

#endif
