/* Kernel-layer start: initialisation before the scheduler, the scheduler start, and
 * the background duty of the Init thread. */
#ifndef KESTRUM_CORE_VEXO_H
#define KESTRUM_CORE_VEXO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Thread scrub queue, log, record registry. Before the scheduler, outside interrupts. */
void vexo_init(void);
/* Starts the scheduler; never returns. */
void vexo_run(void);
/* The thread scrubber, for ever. */
void vexo_background(void);

#ifdef __cplusplus
}
#endif

#endif
