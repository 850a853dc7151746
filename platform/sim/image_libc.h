/* The C library as image code sees it on the simulated board.
 *
 * On the device the kernel heap *is* malloc and the kernel's formatted-output engine
 * *is* snprintf, and abort ends in the crash report. On the simulated board the image shares its process with host code
 * (harness, tests, tools) that must keep the host's C library, so image translation
 * units get this header forced in front of them (-include) and those entry points are
 * renamed to the image's own. The image's definitions of malloc, snprintf & co. are
 * renamed the same way, so one source serves both builds. The standard headers are
 * included first so that their own declarations keep their names. */
#ifndef KESTRUM_PLATFORM_SIM_IMAGE_LIBC_H
#define KESTRUM_PLATFORM_SIM_IMAGE_LIBC_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef __cplusplus
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
/* Standard headers whose inline code names the renamed functions. */
#include <functional>
#include <string>
extern "C" {
#endif

void* kestrum_image_malloc(size_t size);
void kestrum_image_free(void* ptr);
void* kestrum_image_calloc(size_t count, size_t size);
void* kestrum_image_realloc(void* ptr, size_t size);
char* kestrum_image_strdup(const char* text);
void kestrum_image_abort(void) __attribute__((noreturn));

int kestrum_image_sprintf(char* buffer, const char* format, ...);
int kestrum_image_snprintf(char* buffer, size_t size, const char* format, ...);
int kestrum_image_vsprintf(char* buffer, const char* format, va_list args);
int kestrum_image_vsnprintf(char* buffer, size_t size, const char* format, va_list args);

#ifdef __cplusplus
}
#endif

#define malloc kestrum_image_malloc
#define free kestrum_image_free
#define calloc kestrum_image_calloc
#define realloc kestrum_image_realloc
#define strdup kestrum_image_strdup
#define abort kestrum_image_abort

#define sprintf kestrum_image_sprintf
#define snprintf kestrum_image_snprintf
#define vsprintf kestrum_image_vsprintf
#define vsnprintf kestrum_image_vsnprintf

#endif
