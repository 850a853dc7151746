// Arbitrary bytes as a resource manifest: the forward walk, then the backward walk,
// end without touching memory they do not own; the backward walk returns at most one
// entry per line and stops; no directory or file path it returns could leave "/ext".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/toolbox/path.h"
#include "lib/toolbox/update_lib/resources/resource_manifest.h"
#include "tests/fuzz/memory_storage.h"

namespace {

void check(const ResourceManifestEntry* entry) {
    if (entry->type != ResourceManifestEntryTypeDirectory && entry->type != ResourceManifestEntryTypeFile) return;
    const char* name = vexo_string_get_cstr(entry->name);
    if (name[0] == '/' || name[0] == '\0' || !path_is_confined(name)) {
        std::fprintf(stderr, "path outside /ext returned: '%s'\n", name);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t lines = 1;
    for (char c : bytes) lines += c == '\n';
    memory_storage_reset("/ext/Manifest", bytes);
    ResourceManifestReader* reader = resource_manifest_reader_alloc(reinterpret_cast<Storage*>(1));
    if (resource_manifest_reader_open(reader, "/ext/Manifest")) {
        if (resource_manifest_reader_previous(reader)) std::abort();  // nothing before the start
        size_t forwards = 0;
        for (const ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader));) {
            check(entry);
            if (++forwards > lines) std::abort();
        }
        size_t backwards = 0;
        for (const ResourceManifestEntry* entry; (entry = resource_manifest_reader_previous(reader));) {
            check(entry);
            if (++backwards > lines) {
                std::fprintf(stderr, "backward walk beyond %zu lines\n", lines);
                std::abort();
            }
        }
        resource_manifest_rewind(reader);
        resource_manifest_reader_next(reader);
        resource_manifest_reader_previous(reader);
    }
    resource_manifest_reader_free(reader);
    return 0;
}
