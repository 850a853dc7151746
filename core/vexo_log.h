/* The system log: levelled, tagged lines sent to a list of output handlers. */
#ifndef KESTRUM_CORE_VEXO_LOG_H
#define KESTRUM_CORE_VEXO_LOG_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  VexoLogLevelDefault = 0,
  VexoLogLevelNone = 1,
  VexoLogLevelError = 2,
  VexoLogLevelWarn = 3,
  VexoLogLevelInfo = 4,
  VexoLogLevelDebug = 5,
  VexoLogLevelTrace = 6,
} VexoLogLevel;

typedef void (*VexoLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
  VexoLogHandlerCallback callback;
  void* context;
} VexoLogHandler;

void vexo_log_init(void);
void vexo_log_set_level(VexoLogLevel level);
VexoLogLevel vexo_log_get_level(void);
bool vexo_log_add_handler(VexoLogHandler handler);
bool vexo_log_remove_handler(VexoLogHandler handler);

void vexo_log_tx(const uint8_t* data, size_t size);
void vexo_log_puts(const char* text);
void vexo_log_putu32(uint32_t value);
void vexo_log_puthex32(uint32_t value);

void vexo_log_print_format(VexoLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vexo_log_print_varg(VexoLogLevel level, const char* tag, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

#define VEXO_LOG_E(tag, ...) vexo_log_print_format(VexoLogLevelError, (tag), __VA_ARGS__)
#define VEXO_LOG_W(tag, ...) vexo_log_print_format(VexoLogLevelWarn, (tag), __VA_ARGS__)
#define VEXO_LOG_I(tag, ...) vexo_log_print_format(VexoLogLevelInfo, (tag), __VA_ARGS__)
#define VEXO_LOG_D(tag, ...) vexo_log_print_format(VexoLogLevelDebug, (tag), __VA_ARGS__)
#define VEXO_LOG_T(tag, ...) vexo_log_print_format(VexoLogLevelTrace, (tag), __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
