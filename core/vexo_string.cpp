/*
 * Implements VexoString with a small-buffer layout: the capacity field decides whether the text
 * sits in the object's seven local bytes or in one heap block. Every edit is expressed as splice,
 * which grows storage through ensure_room and set_capacity, keeps the terminator in place and
 * copies a source lying inside the string first. Formatting measures, then writes into a temporary
 * string that is moved or appended into the target, so the target's own text may be an argument.
 */
#include "core/vexo_string.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/print/vexo_print.h"

namespace {

// Bytes inside the object: 6 characters and the terminator.
constexpr size_t kLocalCapacity = 7;

} // namespace

// size excludes the terminator, and each change keeps text_of(string)[size] at '\0'; the union
// holds either the heap pointer or the local text, chosen by capacity.
struct VexoString {
    size_t size;
    size_t capacity; // bytes for the text and its terminator; kLocalCapacity while inside
    union {
        char* heap;
        char local[kLocalCapacity];
    };
};

namespace {

void check_string(const VexoString* string) {
    vexo_check_expression(string != nullptr);
}

void check_text(const char* cstr) {
    vexo_check_expression(cstr != nullptr);
}

// A local string always reports capacity exactly 7, so this single test tells where the text is.
bool on_heap(const VexoString* string) {
    return string->capacity > kLocalCapacity;
}

char* text_of(VexoString* string) {
    return on_heap(string) ? string->heap : string->local;
}

const char* text_of(const VexoString* string) {
    return on_heap(string) ? string->heap : string->local;
}

// Value-initialisation zeroes the union, so the local text starts as an empty terminated string;
// nothing is freed here, so callers release a heap block first.
void make_empty(VexoString* string) {
    *string = VexoString{};
    string->capacity = kLocalCapacity;
}

void release(VexoString* string) {
    if(on_heap(string)) free(string->heap);
    make_empty(string);
}

// Moves the text into exactly `capacity` bytes (at least size + 1), inside the object
// when that is enough.
void set_capacity(VexoString* string, size_t capacity) {
    // Any target of 7 or less ends local with capacity 7; only targets above 7 reach the heap
    // branches.
    if(capacity == string->capacity) return;
    if(capacity <= kLocalCapacity) {
        if(on_heap(string)) {
            char* heap = string->heap;
            // Callers keep size + 1 within the new capacity, so the 7 local bytes hold text and
            // terminator.
            memcpy(string->local, heap, string->size + 1);
            free(heap);
        }
        string->capacity = kLocalCapacity;
    } else if(on_heap(string)) {
        string->heap = static_cast<char*>(realloc(string->heap, capacity));
        string->capacity = capacity;
    } else {
        char* heap = static_cast<char*>(malloc(capacity));
        memcpy(heap, string->local, string->size + 1);
        string->heap = heap;
        string->capacity = capacity;
    }
}

// Room for `size` characters and the terminator; a heap block grows to 1.5 times the
// need, so that appending one character at a time stays cheap.
void ensure_room(VexoString* string, size_t size) {
    // Keeps needed + needed / 2 from overflowing.
    vexo_check_expression(size < SIZE_MAX / 2);
    size_t needed = size + 1;
    // Example: a 6-character local string given one more character needs 8 bytes, above 7, and
    // moves to a 12-byte heap block.
    if(needed > string->capacity) set_capacity(string, needed + needed / 2);
}

bool points_into(const VexoString* string, const char* pointer) {
    uintptr_t start = reinterpret_cast<uintptr_t>(text_of(string));
    uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    // The whole capacity counts, so a pointer at the terminator is caught too.
    return address >= start && address < start + string->capacity;
}

// Replaces the `removed` characters at `position` by `count` bytes of `source`. Every
// change of the text goes through here.
void splice(VexoString* string, size_t position, size_t removed, const char* source, size_t count) {
    // A source in this string's own text, which the change moves or overwrites, is
    // copied first (without calling this again: the stack report bounds no recursion).
    char* copy = nullptr;
    // Growing may move the text and memmove shifts it, so a source inside this string is copied
    // aside before either happens.
    if(count > 0 && points_into(string, source)) {
        copy = static_cast<char*>(malloc(count));
        memcpy(copy, source, count);
        source = copy;
    }
    size_t tail = string->size - position - removed;
    size_t size = string->size - removed + count;
    ensure_room(string, size);
    char* text = text_of(string);
    // Example: "abcdef", position 2, removed 1, source "XY": tail 3, new size 7; "def" and its
    // terminator move from index 3 to 4, then "XY" fills 2 and 3, giving "abXYdef".
    memmove(text + position + count, text + position + removed, tail + 1);
    if(count > 0) memcpy(text + position, source, count);
    string->size = size;
    if(copy) free(copy);
}

void discard_output(const char*, size_t, void*) {}

// Writes formatted text on into room made for it.
void fill_output(const char* data, size_t size, void* context) {
    // context is a char* cursor, advanced past each piece written.
    char** at = static_cast<char**>(context);
    memcpy(*at, data, size);
    *at += size;
}

// Formats into `formatted` (empty on entry); on an error it is left empty. Measured
// first, then written into room made for it: nothing is allocated while the formatter's
// frames are on the stack (a floating-point conversion alone holds half a kilobyte), so a
// log line fits the main stack before the scheduler and in interrupts.
int format_into(VexoString* formatted, const char* format, va_list args) {
    check_text(format);
    va_list measured;
    va_copy(measured, args);
    int result = vexo_print_vformat(discard_output, nullptr, format, measured);
    va_end(measured);
    if(result < 0) {
        release(formatted);
        return result;
    }
    // The second pass writes exactly the measured result bytes into the room made here, consuming
    // args itself.
    ensure_room(formatted, size_t(result));
    char* at = text_of(formatted);
    vexo_print_vformat(fill_output, &at, format, args);
    formatted->size = size_t(result);
    text_of(formatted)[result] = '\0';
    return result;
}

int compare(const char* left, size_t left_size, const char* right, size_t right_size) {
    int result = memcmp(left, right, left_size < right_size ? left_size : right_size);
    if(result != 0) return result;
    // With an equal common prefix the shorter text sorts first: "ab" against "abc" gives -1.
    return left_size < right_size ? -1 : (left_size > right_size ? 1 : 0);
}

bool in_set(char c, const char* set, size_t set_size) {
    return memchr(set, c, set_size) != nullptr;
}

} // namespace

VexoString* vexo_string_alloc(void) {
    VexoString* string = static_cast<VexoString*>(malloc(sizeof(VexoString)));
    make_empty(string);
    return string;
}

VexoString* vexo_string_alloc_set_str(const char* cstr) {
    check_text(cstr);
    VexoString* string = vexo_string_alloc();
    vexo_string_set_str(string, cstr);
    return string;
}

VexoString* vexo_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VexoString* string = vexo_string_alloc_vprintf(format, args);
    va_end(args);
    return string;
}

VexoString* vexo_string_alloc_vprintf(const char* format, va_list args) {
    check_text(format);
    VexoString* string = vexo_string_alloc();
    vexo_string_vprintf(string, format, args);
    return string;
}

void vexo_string_free(VexoString* string) {
    check_string(string);
    if(on_heap(string)) free(string->heap);
    free(string);
}

void vexo_string_reset(VexoString* string) {
    check_string(string);
    release(string);
}

void vexo_string_reserve(VexoString* string, size_t alloc) {
    check_string(string);
    // Example: size 10 with alloc 4 gives 11, the least that holds text and terminator; a
    // 3-character heap string reserved to 4 moves back inside.
    set_capacity(string, alloc > string->size ? alloc : string->size + 1);
}

size_t vexo_string_size(const VexoString* string) {
    check_string(string);
    return string->size;
}

bool vexo_string_empty(const VexoString* string) {
    check_string(string);
    return string->size == 0;
}

const char* vexo_string_get_cstr(const VexoString* string) {
    check_string(string);
    return text_of(string);
}

char vexo_string_get_char(const VexoString* string, size_t index) {
    check_string(string);
    vexo_check_expression(index < string->size);
    return text_of(string)[index];
}

void vexo_string_set(VexoString* string, const VexoString* source) {
    check_string(string);
    check_string(source);
    if(source == string) return;
    splice(string, 0, string->size, text_of(source), source->size);
}

void vexo_string_set_str(VexoString* string, const char* cstr) {
    check_string(string);
    check_text(cstr);
    splice(string, 0, string->size, cstr, strlen(cstr));
}

void vexo_string_cat(VexoString* string, const VexoString* other) {
    check_string(string);
    check_string(other);
    splice(string, string->size, 0, text_of(other), other->size);
}

void vexo_string_cat_str(VexoString* string, const char* cstr) {
    check_string(string);
    check_text(cstr);
    splice(string, string->size, 0, cstr, strlen(cstr));
}

void vexo_string_push_back(VexoString* string, char c) {
    check_string(string);
    splice(string, string->size, 0, &c, 1);
}

int vexo_string_printf(VexoString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vexo_string_vprintf(string, format, args);
    va_end(args);
    return result;
}

int vexo_string_vprintf(VexoString* string, const char* format, va_list args) {
    check_string(string);
    // Formatted aside: the arguments may be this string's own text.
    VexoString formatted;
    make_empty(&formatted);
    int result = format_into(&formatted, format, args);
    // The old text is released only after formatting, since arguments may point into it. The
    // temporary's fields are then copied whole, which carries over heap ownership or the local
    // bytes alike, as no pointer refers to the object's own storage.
    release(string);
    *string = formatted;
    return result;
}

int vexo_string_cat_printf(VexoString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vexo_string_cat_vprintf(string, format, args);
    va_end(args);
    return result;
}

int vexo_string_cat_vprintf(VexoString* string, const char* format, va_list args) {
    check_string(string);
    VexoString formatted;
    make_empty(&formatted);
    int result = format_into(&formatted, format, args);
    // After a formatting error the temporary is empty, so nothing is appended and the negative
    // result is returned.
    splice(string, string->size, 0, text_of(&formatted), formatted.size);
    release(&formatted);
    return result;
}

int vexo_string_cmp(const VexoString* string, const VexoString* other) {
    check_string(string);
    check_string(other);
    return compare(text_of(string), string->size, text_of(other), other->size);
}

int vexo_string_cmp_str(const VexoString* string, const char* cstr) {
    check_string(string);
    check_text(cstr);
    return compare(text_of(string), string->size, cstr, strlen(cstr));
}

bool vexo_string_start_with_str(const VexoString* string, const char* cstr) {
    check_string(string);
    check_text(cstr);
    size_t length = strlen(cstr);
    return length <= string->size && memcmp(text_of(string), cstr, length) == 0;
}

bool vexo_string_end_with_str(const VexoString* string, const char* cstr) {
    check_string(string);
    check_text(cstr);
    size_t length = strlen(cstr);
    return length <= string->size &&
           memcmp(text_of(string) + string->size - length, cstr, length) == 0;
}

size_t vexo_string_search_str(const VexoString* string, const char* needle, size_t start) {
    check_string(string);
    check_text(needle);
    vexo_check_expression(start <= string->size);
    size_t length = strlen(needle);
    const char* text = text_of(string);
    // position never exceeds size here, so size - position cannot wrap; an empty needle matches at
    // start.
    for(size_t position = start; length <= string->size - position; ++position) {
        if(memcmp(text + position, needle, length) == 0) return position;
    }
    return VEXO_STRING_FAILURE;
}

size_t vexo_string_search_char(const VexoString* string, char c, size_t start) {
    check_string(string);
    vexo_check_expression(start <= string->size);
    const char* text = text_of(string);
    // The terminator is searched too, so NUL is found at the end as with strchr.
    const void* found = memchr(text + start, c, string->size - start + 1);
    return found ? size_t(static_cast<const char*>(found) - text) : VEXO_STRING_FAILURE;
}

size_t vexo_string_search_rchar(const VexoString* string, char c, size_t start) {
    check_string(string);
    vexo_check_expression(start <= string->size);
    const char* text = text_of(string);
    // Counts down from the terminator at index size to start inclusive: "a/b/c" searched for '/'
    // from 0 checks 5, 4, 3 and returns 3.
    for(size_t position = string->size + 1; position-- > start;) {
        if(text[position] == c) return position;
    }
    return VEXO_STRING_FAILURE;
}

void vexo_string_left(VexoString* string, size_t index) {
    check_string(string);
    if(index < string->size) splice(string, index, string->size - index, nullptr, 0);
}

void vexo_string_right(VexoString* string, size_t index) {
    check_string(string);
    splice(string, 0, index < string->size ? index : string->size, nullptr, 0);
}

void vexo_string_trim(VexoString* string, const char* chars) {
    check_string(string);
    check_text(chars);
    size_t set_size = strlen(chars);
    const char* text = text_of(string);
    size_t end = string->size;
    while(end > 0 && in_set(text[end - 1], chars, set_size)) --end;
    size_t begin = 0;
    while(begin < end && in_set(text[begin], chars, set_size)) ++begin;
    // The tail goes first, so begin, measured on the original text, still indexes the same
    // characters; when every character is trimmed, end and begin are 0 and this splice empties the
    // string.
    splice(string, end, string->size - end, nullptr, 0);
    splice(string, 0, begin, nullptr, 0);
}

void vexo_string_replace_at(VexoString* string, size_t pos, size_t len, const char* cstr) {
    check_string(string);
    check_text(cstr);
    // Written as len <= size - pos so the sum cannot overflow.
    vexo_check_expression(pos <= string->size && len <= string->size - pos);
    splice(string, pos, len, cstr, strlen(cstr));
}
