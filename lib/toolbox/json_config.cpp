#include "lib/toolbox/json_config.h"

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "applications/services/storage/storage.h"
#include "core/check.h"
#include "core/vexo_record.h"
#include "core/vexo_string.h"

struct JsonConfig {
    VexoString* file_path;
    cJSON* root;
    bool write_pending;
};

namespace {

// A settings file is a few dozen bytes; anything far larger is not ours and is not
// worth the heap it would take.
constexpr uint64_t kMaxFileSize = 16 * 1024;

// Reads the whole file; none when it cannot be read or is too large.
char* read_text(File* file, JsonConfigStatus* status) {
    const uint64_t size = storage_file_size(file);
    if (size > kMaxFileSize || storage_file_get_error(file) != FSE_OK) {
        *status = JsonConfigStatusError;
        return nullptr;
    }
    char* text = static_cast<char*>(malloc(size + 1));
    if (storage_file_read(file, text, size) != size) {
        free(text);
        *status = JsonConfigStatusError;
        return nullptr;
    }
    return text;
}

JsonConfigStatus load(JsonConfig* inst, Storage* storage) {
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    if (storage_file_open(file, vexo_string_get_cstr(inst->file_path), FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        char* text = read_text(file, &status);
        if (text) {
            inst->root = text[0] != '\0' ? cJSON_Parse(text) : nullptr;
            free(text);
            // Valid JSON that is not an object (a number, a list) cannot hold our keys.
            if (inst->root && !cJSON_IsObject(inst->root)) {
                cJSON_Delete(inst->root);
                inst->root = nullptr;
            }
            if (inst->root) {
                status = JsonConfigStatusOk;
            } else {
                inst->root = cJSON_CreateObject();
                inst->write_pending = true;
                status = JsonConfigStatusMissing;
            }
        }
    }
    storage_file_free(file);
    return status;
}

JsonConfigStatus store(const JsonConfig* inst, Storage* storage) {
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    if (storage_file_open(file, vexo_string_get_cstr(inst->file_path), FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        char* text = cJSON_Print(inst->root);
        const size_t size = strlen(text);
        if (storage_file_write(file, text, size) == size) status = JsonConfigStatusOk;
        cJSON_free(text);
    }
    storage_file_free(file);
    return status;
}

}  // namespace

JsonConfig* json_config_alloc(void) {
    return static_cast<JsonConfig*>(malloc(sizeof(JsonConfig)));
}

JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    vexo_check(inst);
    vexo_check(file_path);
    vexo_check(!inst->file_path);
    inst->file_path = vexo_string_alloc_set_str(file_path);
    Storage* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    const JsonConfigStatus status = load(inst, storage);
    vexo_record_close(RECORD_STORAGE);
    return status;
}

JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int32_t* val, const int32_t* val_default) {
    vexo_check(inst && inst->root);
    vexo_check(key);
    vexo_check(val);
    const cJSON* item = cJSON_GetObjectItem(inst->root, key);
    if (cJSON_IsNumber(item)) {
        *val = item->valueint;
        return JsonConfigStatusOk;
    }
    if (val_default) {
        json_config_write_int(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int32_t val) {
    vexo_check(inst && inst->root);
    vexo_check(key);
    cJSON_DeleteItemFromObject(inst->root, key);
    cJSON_AddNumberToObject(inst->root, key, val);
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_free(JsonConfig* inst) {
    vexo_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    if (inst->write_pending && inst->root) {
        Storage* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
        status = store(inst, storage);
        vexo_record_close(RECORD_STORAGE);
    }
    if (inst->file_path) vexo_string_free(inst->file_path);
    cJSON_Delete(inst->root);
    free(inst);
    return status;
}

JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int32_t* val,
                                             const int32_t* val_default) {
    vexo_check(val);
    JsonConfig* inst = json_config_alloc();
    JsonConfigStatus status = json_config_open(inst, file_path);
    if (status == JsonConfigStatusError) {
        if (val_default) *val = *val_default;
    } else {
        status = json_config_read_int(inst, key, val, val_default);
    }
    json_config_free(inst);
    return status;
}

JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int32_t val) {
    JsonConfig* inst = json_config_alloc();
    if (json_config_open(inst, file_path) == JsonConfigStatusError) {
        json_config_free(inst);
        return JsonConfigStatusError;
    }
    json_config_write_int(inst, key, val);
    return json_config_free(inst);
}
