/* VexoString: an owned, growable, NUL-terminated text.
 *
 * Short texts (up to 6 characters) live inside the object; longer ones in one heap
 * block. Misuse (no string, no text, a position out of range) is fatal. One thread
 * uses a string at a time. */
#ifndef KESTRUM_CORE_VEXO_STRING_H
#define KESTRUM_CORE_VEXO_STRING_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VEXO_STRING_PRINTF(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define VEXO_STRING_PRINTF(format_index, first_argument)
#endif

/* "Not found" result of the search operations. */
#define VEXO_STRING_FAILURE SIZE_MAX

typedef struct VexoString VexoString;

VexoString* vexo_string_alloc(void);
VexoString* vexo_string_alloc_set_str(const char* cstr);
VexoString* vexo_string_alloc_printf(const char* format, ...) VEXO_STRING_PRINTF(1, 2);
VexoString* vexo_string_alloc_vprintf(const char* format, va_list args);
void vexo_string_free(VexoString* string);

/* Empties the string and releases its heap block. */
void vexo_string_reset(VexoString* string);
/* Sets the capacity to `alloc` bytes, never below size + 1; 7 or less moves the text
 * back inside the object. */
void vexo_string_reserve(VexoString* string, size_t alloc);

size_t vexo_string_size(const VexoString* string);
bool vexo_string_empty(const VexoString* string);
/* Valid until the next change of the string. */
const char* vexo_string_get_cstr(const VexoString* string);
char vexo_string_get_char(const VexoString* string, size_t index);

void vexo_string_set(VexoString* string, const VexoString* source);
void vexo_string_set_str(VexoString* string, const char* cstr);
void vexo_string_cat(VexoString* string, const VexoString* other);
void vexo_string_cat_str(VexoString* string, const char* cstr);
void vexo_string_push_back(VexoString* string, char c);

/* Replace the text by the formatted text and return its length; a formatting error
 * leaves the string empty and returns the negative result. */
int vexo_string_printf(VexoString* string, const char* format, ...) VEXO_STRING_PRINTF(2, 3);
int vexo_string_vprintf(VexoString* string, const char* format, va_list args);
/* Append the formatted text and return its length. */
int vexo_string_cat_printf(VexoString* string, const char* format, ...) VEXO_STRING_PRINTF(2, 3);
int vexo_string_cat_vprintf(VexoString* string, const char* format, va_list args);

/* Byte-wise comparison as strcmp: negative, 0 or positive. */
int vexo_string_cmp(const VexoString* string, const VexoString* other);
int vexo_string_cmp_str(const VexoString* string, const char* cstr);
bool vexo_string_start_with_str(const VexoString* string, const char* cstr);
bool vexo_string_end_with_str(const VexoString* string, const char* cstr);

/* First position at or after `start` (which must not exceed the size), or
 * VEXO_STRING_FAILURE. The terminator counts as a character for the char searches. */
size_t vexo_string_search_str(const VexoString* string, const char* needle, size_t start);
size_t vexo_string_search_char(const VexoString* string, char c, size_t start);
/* Last position at or after `start`, or VEXO_STRING_FAILURE. */
size_t vexo_string_search_rchar(const VexoString* string, char c, size_t start);

/* Keeps the first `index` characters. */
void vexo_string_left(VexoString* string, size_t index);
/* Drops the first `index` characters. */
void vexo_string_right(VexoString* string, size_t index);
/* Removes every character found in `chars` from both ends. */
void vexo_string_trim(VexoString* string, const char* chars);
/* Replaces the `len` characters at `pos` by `cstr`; pos + len must not exceed the size. */
void vexo_string_replace_at(VexoString* string, size_t pos, size_t len, const char* cstr);

#ifdef __cplusplus
}
#endif

#endif
