/*
 * Normalises and joins path strings: cleanup trims blanks and trailing slashes, and dirname,
 * append and concat all start from a cleaned string; path_is_confined scans a raw path one
 * component at a time.
 */
#include "lib/toolbox/path.h"

#include <string.h>

#include "core/check.h"

namespace {

constexpr const char* kBlanks = " \n\r\t";

}  // namespace

void path_cleanup(VexoString* path) {
    vexo_check(path);
    vexo_string_trim(path, kBlanks);
    // Removes every trailing slash, so "a//" becomes "a" and "/" becomes empty.
    while (vexo_string_end_with_str(path, "/")) {
        vexo_string_left(path, vexo_string_size(path) - 1);
    }
}

void path_extract_dirname(const char* path, VexoString* dirname) {
    vexo_check(path);
    vexo_check(dirname);
    vexo_string_set_str(dirname, path);
    path_cleanup(dirname);
    const size_t slash = vexo_string_search_rchar(dirname, '/', 0);
    // E.g. "/ext/apps/" cleans to "/ext/apps" and keeps "/ext".
    if (slash != VEXO_STRING_FAILURE) vexo_string_left(dirname, slash);
}

void path_append(VexoString* path, const char* suffix) {
    vexo_check(path);
    vexo_check(suffix);
    path_cleanup(path);
    VexoString* tail = vexo_string_alloc_set_str(suffix);
    vexo_string_trim(tail, kBlanks);
    vexo_string_trim(tail, "/");
    vexo_string_cat_printf(path, "/%s", vexo_string_get_cstr(tail));
    vexo_string_free(tail);
}

void path_concat(const char* path, const char* suffix, VexoString* out_path) {
    vexo_check(path);
    vexo_check(out_path);
    vexo_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

bool path_is_confined(const char* path) {
    vexo_check(path);
    if (strchr(path, '\\')) return false;
    for (const char* part = path; *part;) {
        const size_t length = strcspn(part, "/");
        // Empty components (from "//") pass; "..", "..." and " ." consist only of dots and blanks
        // and fail, while ".git" passes because its run of dots is shorter than the component.
        const bool dots_and_blanks = length > 0 && strspn(part, ". \t\r\n") >= length;
        if (dots_and_blanks && !(length == 1 && part[0] == '.')) return false;
        part += length;
        if (*part == '/') ++part;
    }
    return true;
}
