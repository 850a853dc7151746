/*
 * Turns a manifest's JSON text into an UpdateManifest whose six strings it owns.
 * updater_manifest_init_from_file bounds the size, loads the whole text and hands it to
 * updater_manifest_init_from_memory. That function screens the nesting depth, parses with cJSON
 * and copies each key into its field, clamping the numbers. updater_manifest_prefix_paths and
 * updater_manifest_get_path reach the five package paths through path_field, so update_name is
 * neither prefixed nor returned as a path.
 */
#include "lib/toolbox/update_lib/update_manifest.h"

#include <math.h>
#include <stdlib.h>

#include <cjson/cJSON.h>

#include "core/check.h"
#include "lib/toolbox/path.h"

namespace {

// Numbers as the manifest means them: the integer part, negative values 0, values
// beyond 32 bits the largest.
uint32_t to_uint32(double value) {
    // For example, 3.7 gives 3, -2 and NaN give 0, and 5e9 gives UINT32_MAX. The checks come first
    // because converting an out-of-range double to an integer is undefined.
    if (isnan(value) || value <= 0) return 0;
    if (value >= 4294967296.0) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

// The low 8 bits of the number's integer value (cJSON's, which holds values beyond int
// at its limits), so 261 is 5 and -1 is 255.
uint8_t low_byte(const cJSON* item) {
    return static_cast<uint8_t>(static_cast<unsigned>(item->valueint) & 0xFFU);
}

// cJSON_GetObjectItem matches keys without regard to case and takes the first match.
const cJSON* number_item(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // A key holding a string such as "1" counts as absent, so its field gets 0.
    return cJSON_IsNumber(item) ? item : nullptr;
}

void set_string(VexoString* field, const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // Every call overwrites the field, so nothing from an earlier parse survives; a missing key or
    // a non-string value gives the empty string.
    vexo_string_set_str(field, cJSON_IsString(item) ? item->valuestring : "");
}

// The deepest nesting of objects and lists, strings skipped; parsing recurses once per
// level, so this is looked at before the parser sees the text.
size_t nesting_depth(const uint8_t* text, size_t size) {
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the character after a backslash, so an escaped quote does not end the
                // string. In {"a\"{":1} the brace inside the string is not counted, and the depth
                // is 1.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest) deepest = depth;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

VexoString* path_field(UpdateManifest* config, UpdateManifestPath field) {
    switch (field) {
        case UpdateManifestPathStage:
            return config->updater_stage;
        case UpdateManifestPathResources:
            return config->updater_resources;
        case UpdateManifestPath917:
            return config->updater_sil_fw;
        case UpdateManifestPath917Radio:
            return config->updater_sil_radio_fw;
        case UpdateManifestPathDfu:
            return config->updater_dfu;
    }
    // Reached only for a value outside UpdateManifestPath.
    return nullptr;
}

}  // namespace

UpdateManifest* updater_manifest_alloc(void) {
    UpdateManifest* config = static_cast<UpdateManifest*>(malloc(sizeof(UpdateManifest)));
    config->updater_stage = vexo_string_alloc();
    config->updater_resources = vexo_string_alloc();
    config->updater_sil_fw = vexo_string_alloc();
    config->updater_sil_radio_fw = vexo_string_alloc();
    config->updater_dfu = vexo_string_alloc();
    config->update_name = vexo_string_alloc();
    return config;
}

void updater_manifest_free(UpdateManifest* config) {
    if (!config) return;
    vexo_string_free(config->updater_stage);
    vexo_string_free(config->updater_resources);
    vexo_string_free(config->updater_sil_fw);
    vexo_string_free(config->updater_sil_radio_fw);
    vexo_string_free(config->updater_dfu);
    vexo_string_free(config->update_name);
    free(config);
}

bool updater_manifest_init_from_file(UpdateManifest* config, File* file) {
    vexo_check(config);
    vexo_check(file);
    const uint64_t size = storage_file_size(file);
    // The cap keeps the allocation, and the size + 1 below, small; an empty file is refused here
    // without being read.
    if (size == 0 || size > UPDATE_MANIFEST_MAX_SIZE) return false;
    uint8_t* text = static_cast<uint8_t*>(malloc(size + 1));
    const bool read = storage_file_read(file, text, size) == size;
    // The terminator is written whatever the read's outcome; parsing itself is bounded by size.
    text[size] = '\0';
    const bool parsed = read && updater_manifest_init_from_memory(config, text, size);
    free(text);
    return parsed;
}

bool updater_manifest_init_from_memory(UpdateManifest* config, const uint8_t* json_data, size_t json_size) {
    vexo_check(config);
    vexo_check(json_data || json_size == 0);
    // Both refusals happen before cJSON is called, so the manifest is untouched; a document nested
    // 9 levels deep is refused.
    if (json_size == 0 || nesting_depth(json_data, json_size) > UPDATE_MANIFEST_MAX_DEPTH) return false;
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(json_data), json_size);
    if (!root) return false;
    const cJSON* item = number_item(root, "version");
    // Each field is written from its key or its default; for example, "target": 261 stores 5 and
    // "version": -1 stores 0.
    config->version = item ? to_uint32(item->valuedouble) : 0;
    item = number_item(root, "target");
    config->target = item ? low_byte(item) : 0;
    item = number_item(root, "updater_stage_crc32");
    config->updater_stage_crc32 = item ? to_uint32(item->valuedouble) : 0;
    set_string(config->updater_stage, root, "updater_stage");
    set_string(config->updater_resources, root, "updater_resources");
    set_string(config->updater_sil_fw, root, "updater_sil_fw");
    set_string(config->updater_sil_radio_fw, root, "updater_sil_radio_fw");
    set_string(config->updater_dfu, root, "updater_dfu");
    set_string(config->update_name, root, "update_name");
    cJSON_Delete(root);
    return true;
}

void updater_manifest_prefix_paths(UpdateManifest* config, const char* prefix) {
    vexo_check(config);
    vexo_check(prefix);
    for (int field = 0; field < UPDATE_MANIFEST_PATH_COUNT; ++field) {
        VexoString* path = path_field(config, static_cast<UpdateManifestPath>(field));
        // An empty path stays empty, so an absent part does not become the folder itself.
        if (vexo_string_empty(path)) continue;
        // The joined path is built in a separate string and then copied over the field.
        VexoString* joined = vexo_string_alloc();
        path_concat(prefix, vexo_string_get_cstr(path), joined);
        vexo_string_set(path, joined);
        vexo_string_free(joined);
    }
}

uint32_t updater_manifest_get_version(const UpdateManifest* config) {
    vexo_check(config);
    return config->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* config) {
    vexo_check(config);
    return config->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* config) {
    vexo_check(config);
    return config->updater_stage_crc32;
}

const VexoString* updater_manifest_get_path(const UpdateManifest* config, UpdateManifestPath field) {
    vexo_check(config);
    // path_field takes a non-const manifest; the cast only lets it pick the field, which is
    // returned as const.
    return path_field(const_cast<UpdateManifest*>(config), field);
}
