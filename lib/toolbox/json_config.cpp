#include "lib/toolbox/json_config.h"

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "applications/services/storage/storage.h"
#include "core/check.h"
#include "core/vexo_log.h"
#include "core/vexo_record.h"
#include "core/vexo_string.h"

struct JsonConfig {
    VexoString* file_path;
    VexoString* copy_path;  // the complete new text while a save is under way
    cJSON* root;
    bool write_pending;
};

// A save never leaves the settings half-written, whenever the power goes: the new text
// first goes whole into a copy beside the file (".tmp"), then the file is written again
// in place, then the copy is removed. A cut leaves the old file (the copy not complete)
// or the new text (the file, or the complete copy to write it again from, at the next
// read). The copy is not renamed over the file: FatFs writes a file's new name before it
// removes the old one, and a cut between leaves both names on one cluster chain, where
// removing the stale name would free the settings' own clusters.

namespace {

constexpr const char* kTag = "JsonConfig";
constexpr const char* kCopySuffix = ".tmp";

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

// The whole of `text` into `path`, created or emptied; the data reaches the card when
// the file is closed, so the close counts too.
bool write_text(Storage* storage, const char* path, const char* text, size_t size) {
    File* file = storage_file_alloc(storage);
    const bool written = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                         storage_file_write(file, text, size) == size && storage_file_close(file);
    storage_file_free(file);
    return written;
}

// A copy left by a save the power cut. Complete (a JSON object, and nothing after it:
// a cut copy is empty or ends before its closing brace), it holds the newest settings
// and the file may be torn, so the file is written again from it. Otherwise the file was
// never touched, and the copy goes.
void finish_cut_save(const JsonConfig* inst, Storage* storage) {
    const char* copy_path = vexo_string_get_cstr(inst->copy_path);
    File* file = storage_file_alloc(storage);
    char* text = nullptr;
    JsonConfigStatus unused = JsonConfigStatusOk;
    if (storage_file_open(file, copy_path, FSAM_READ, FSOM_OPEN_EXISTING)) text = read_text(file, &unused);
    storage_file_free(file);
    // No copy, or one that cannot be read now: the file is all there is to go by.
    if (!text) return;
    cJSON* parsed = cJSON_ParseWithOpts(text, nullptr, true);
    const bool complete = cJSON_IsObject(parsed);
    cJSON_Delete(parsed);
    const char* file_path = vexo_string_get_cstr(inst->file_path);
    if (complete) VEXO_LOG_W(kTag, "Finishing the save of %s that a power cut interrupted", file_path);
    // A copy the file could not be written from stays for the next read.
    if (!complete || write_text(storage, file_path, text, strlen(text))) {
        storage_common_remove(storage, copy_path);
    }
    free(text);
}

JsonConfigStatus load(JsonConfig* inst, Storage* storage) {
    finish_cut_save(inst, storage);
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
    char* text = cJSON_Print(inst->root);
    const size_t size = strlen(text);
    const char* copy_path = vexo_string_get_cstr(inst->copy_path);
    JsonConfigStatus status = JsonConfigStatusError;
    if (!write_text(storage, copy_path, text, size)) {
        storage_common_remove(storage, copy_path);  // the file is as it was
    } else if (write_text(storage, vexo_string_get_cstr(inst->file_path), text, size)) {
        storage_common_remove(storage, copy_path);
        status = JsonConfigStatusOk;
    }
    cJSON_free(text);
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
    inst->copy_path = vexo_string_alloc_printf("%s%s", file_path, kCopySuffix);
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
    if (inst->copy_path) vexo_string_free(inst->copy_path);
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
