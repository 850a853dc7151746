/* Event flags: a word of 24 usable bits that threads wait on. Set and clear work from
 * interrupts too; there the change is handed to the timer service thread "TimersSrv"
 * and takes effect when it runs. */
#ifndef KESTRUM_CORE_VEXO_EVENT_FLAG_H
#define KESTRUM_CORE_VEXO_EVENT_FLAG_H

#include "core/vexo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bits an event flag can hold (a larger value is fatal). */
#define VEXO_EVENT_FLAG_MASK 0x00FFFFFFU

typedef struct VexoEventFlag VexoEventFlag;

/* Fatal in interrupt context. */
VexoEventFlag* vexo_event_flag_alloc(void);

/* Fatal in interrupt context or while an event loop is linked to the flag. */
void vexo_event_flag_free(VexoEventFlag* flag);

/* Sets `flags`. In a thread returns the word after the set (woken waiters may already
 * have cleared their bits); in interrupt context returns `flags`, or
 * VexoFlagErrorResource when the hand-over to the timer service failed. */
uint32_t vexo_event_flag_set(VexoEventFlag* flag, uint32_t flags);

/* Clears `flags` and returns the word as it was before, or VexoFlagErrorResource when
 * the hand-over from an interrupt failed. */
uint32_t vexo_event_flag_clear(VexoEventFlag* flag, uint32_t flags);

/* The current word. */
uint32_t vexo_event_flag_get(VexoEventFlag* flag);

/* Waits until any (VexoFlagWaitAny) or all (VexoFlagWaitAll) of `flags` are set, clears
 * them unless VexoFlagNoClear is given, and returns the word as it was when the wait
 * ended. Otherwise VexoFlagErrorTimeout (non-zero timeout) or VexoFlagErrorResource (0).
 * Fatal in interrupt context. */
uint32_t vexo_event_flag_wait(VexoEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif

#endif
