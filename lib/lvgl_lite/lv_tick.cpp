/*
 * Keeps the clock and delay callbacks; without them the tick stays 0 and delays return at once.
 */
#include "lv_tick.h"

namespace {
lv_tick_get_cb_t g_tick_cb = nullptr;
lv_delay_cb_t g_delay_cb = nullptr;
}  // namespace

void lv_tick_set_cb(lv_tick_get_cb_t cb) { g_tick_cb = cb; }

void lv_delay_set_cb(lv_delay_cb_t cb) { g_delay_cb = cb; }

uint32_t lv_tick_get(void) { return g_tick_cb != nullptr ? g_tick_cb() : 0; }

// Unsigned subtraction stays right across a counter wrap.
uint32_t lv_tick_elaps(uint32_t prev_tick) { return lv_tick_get() - prev_tick; }

void lv_delay_ms(uint32_t ms) {
    if (g_delay_cb != nullptr) g_delay_cb(ms);
}
