/* Start of the library: the global lock, the timers and the software draw unit with
 * its render thread. */
#ifndef LV_INIT_H
#define LV_INIT_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_init(void);
bool lv_is_initialized(void);

#ifdef __cplusplus
}
#endif

#endif
