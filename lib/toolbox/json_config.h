/* A small JSON settings file of integer keys ("/data/config.json"). A file that is
 * missing, empty or not a JSON object reads as empty; values filled in from defaults
 * and written values go back to the file when the object is freed. A power cut during
 * that write leaves the old settings or the new ones, never none: the new text goes
 * whole into a copy beside the file ("<file>.tmp") before the file is written, and the
 * next open finishes a save that the copy shows was cut. */
#ifndef KESTRUM_LIB_TOOLBOX_JSON_CONFIG_H
#define KESTRUM_LIB_TOOLBOX_JSON_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
} JsonConfigStatus;

typedef struct JsonConfig JsonConfig;

JsonConfig* json_config_alloc(void);
/* Ok: the file held a JSON object. Missing: it was absent, empty or not JSON, and
 * starts empty. Error: it could not be opened or read. */
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);
/* Ok when `key` (any letter case) holds a number. Otherwise Missing; with a default
 * (`val_default` not none) that value is stored under `key` and in `val`. */
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int32_t* val, const int32_t* val_default);
JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int32_t val);
/* Writes the file back when anything changed; Error when that write fails. */
JsonConfigStatus json_config_free(JsonConfig* inst);

/* Open, read, free in one call. When the file cannot be opened the default (if any)
 * is stored and Error returned. */
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int32_t* val,
                                             const int32_t* val_default);
/* Open, write, free in one call; the result of the file write. */
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int32_t val);

#ifdef __cplusplus
}
#endif

#endif
