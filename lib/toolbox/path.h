/* Joining and trimming of file-system paths held in VexoStrings. */
#ifndef KESTRUM_LIB_TOOLBOX_PATH_H
#define KESTRUM_LIB_TOOLBOX_PATH_H

#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Trims blanks (space, LF, CR, tab) from both ends, then every trailing "/". */
void path_cleanup(VexoString* path);
/* `dirname` = the cleaned `path` up to its last "/"; a path without one stays whole. */
void path_extract_dirname(const char* path, VexoString* dirname);
/* Cleans `path`, then appends "/" and `suffix` without blanks or outer slashes. */
void path_append(VexoString* path, const char* suffix);
/* `out_path` = `path`, then path_append of `suffix`. */
void path_concat(const char* path, const char* suffix, VexoString* out_path);
/* True when joining `path` below a folder cannot leave it: no backslash (which the
 * file system takes as a separator) and no component of only dots and blanks other
 * than ".": the join trims blanks and the file system drops trailing dots and spaces,
 * so " ..", ".. " or "..." would all climb like "..". */
bool path_is_confined(const char* path);

#ifdef __cplusplus
}
#endif

#endif
