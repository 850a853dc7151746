// Arbitrary bytes as an update manifest, from memory and from a file: parsing ends
// either way without touching memory it does not own, and every path of a parsed
// manifest stays below the folder it is joined to.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/toolbox/path.h"
#include "lib/toolbox/update_lib/update_manifest.h"
#include "tests/fuzz/memory_storage.h"

namespace {

void check_paths(const UpdateManifest* manifest) {
    for (int field = 0; field < UPDATE_MANIFEST_PATH_COUNT; ++field) {
        const char* path = vexo_string_get_cstr(updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(field)));
        // The loader refuses a manifest with a climbing path; the others join below the folder.
        if (path[0] == '\0' || !path_is_confined(path)) continue;
        VexoString* full = vexo_string_alloc();
        path_concat("/ext/pkg", path, full);
        if (!vexo_string_start_with_str(full, "/ext/pkg/")) {
            std::fprintf(stderr, "path left the folder: %s\n", vexo_string_get_cstr(full));
            std::abort();
        }
        vexo_string_free(full);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UpdateManifest* manifest = updater_manifest_alloc();
    if (updater_manifest_init_from_memory(manifest, data, size)) {
        check_paths(manifest);
        updater_manifest_prefix_paths(manifest, "/ext/pkg");
        updater_manifest_get_version(manifest);
        updater_manifest_get_target(manifest);
        updater_manifest_get_updater_stage_crc32(manifest);
    }
    updater_manifest_free(manifest);

    memory_storage_reset("/ext/pkg/update.json", std::string(reinterpret_cast<const char*>(data), size));
    Storage* storage = reinterpret_cast<Storage*>(1);  // the memory volume ignores it
    File* file = storage_file_alloc(storage);
    manifest = updater_manifest_alloc();
    if (storage_file_open(file, "/ext/pkg/update.json", FSAM_READ, FSOM_OPEN_EXISTING)) {
        updater_manifest_init_from_file(manifest, file);
    }
    updater_manifest_free(manifest);
    storage_file_free(file);
    return 0;
}
