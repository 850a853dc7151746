/* The formatted-output engine: the printf conversion language, written through an
 * output callback so that strings and the log format without an intermediate buffer.
 * The standard sprintf, snprintf, vsprintf and vsnprintf of the image are this engine
 * writing into a buffer. */
#ifndef KESTRUM_CORE_PRINT_VEXO_PRINT_H
#define KESTRUM_CORE_PRINT_VEXO_PRINT_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the output in pieces, in order; size is never 0. */
typedef void (*VexoPrintOutput)(const char* data, size_t size, void* context);

/* Formats `format` with `args` into `output`. Returns the number of bytes written, or
 * -1 when that number does not fit an int. Fatal when output or format is none. */
int vexo_print_vformat(VexoPrintOutput output, void* context, const char* format, va_list args);

#ifdef __cplusplus
}
#endif

#endif
