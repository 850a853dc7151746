/*
 * Brings up the timers, file-system driver list, global lock and draw unit once; repeated lv_init
 * calls do nothing. lv_lock and lv_unlock wrap that lock.
 */
#include "lv_init.h"

#include "lv_draw.h"
#include "lv_fs.h"
#include "lv_os.h"
#include "lv_timer.h"

namespace {
bool g_initialized = false;
lv_mutex_t g_lock;
}  // namespace

void lv_init(void) {
    if (g_initialized) return;
    _lv_timer_core_init();
    _lv_fs_init();
    lv_mutex_init(&g_lock);
    _lv_draw_init();
    g_initialized = true;
}

bool lv_is_initialized(void) { return g_initialized; }

void lv_lock(void) { lv_mutex_lock(&g_lock); }

void lv_unlock(void) { lv_mutex_unlock(&g_lock); }
