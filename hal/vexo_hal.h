/* Board bring-up, called by start-up: the early stage before the kernel starts and the
 * second stage in the Init thread. */
#ifndef KESTRUM_HAL_VEXO_HAL_H
#define KESTRUM_HAL_VEXO_HAL_H

#ifdef __cplusplus
extern "C" {
#endif

void vexo_hal_init_early(void);
void vexo_hal_init(void);
/* Before handing the processor to another image. */
void vexo_hal_deinit_early(void);

#ifdef __cplusplus
}
#endif

#endif
