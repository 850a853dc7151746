/*
 * Formats log lines as "[Level] func: message" into a 128-byte stack buffer and hands each to the
 * one registered print callback; without a callback, or with a level out of range, nothing is
 * formatted.
 */
#include "lv_log.h"

#include <stdarg.h>
#include <stdio.h>

namespace {
lv_log_print_g_cb_t g_print_cb = nullptr;
constexpr const char* kLevelNames[] = {"Trace", "Info", "Warn", "Error", "User"};
}  // namespace

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { g_print_cb = print_cb; }

void lv_log_add(lv_log_level_t level, const char* func, const char* format, ...) {
    if (g_print_cb == nullptr || level < LV_LOG_LEVEL_TRACE || level >= LV_LOG_LEVEL_NONE) return;
    char line[128];
    int used = snprintf(line, sizeof line, "[%s] %s: ", kLevelNames[level], func);
    if (used < 0) return;
    // Both lengths are clamped so long text is cut, leaving indexes 126 and 127 for the newline
    // and terminator.
    if (used > static_cast<int>(sizeof line) - 2) used = sizeof line - 2;
    va_list args;
    va_start(args, format);
    int text = vsnprintf(line + used, sizeof line - 1 - used, format, args);
    va_end(args);
    if (text < 0) text = 0;
    used += text;
    if (used > static_cast<int>(sizeof line) - 2) used = sizeof line - 2;
    line[used] = '\n';
    line[used + 1] = '\0';
    g_print_cb(level, line);
}
