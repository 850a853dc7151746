/*
 * Keeps one process-wide table from descriptor numbers to File handles, kept sorted by descriptor.
 * storage_posix_alloc must create it before lookups, and storage_posix_get searches only the
 * filled part.
 */
#include "applications/services/storage/storage_posix.h"

#include <cstdlib>

#include "core/check.h"

namespace {
constexpr size_t kMaxDescriptors = 16;
}

struct StoragePosix {
    Storage* storage;
    // Ordered by descriptor number.
    size_t count;
    struct {
        uint16_t fd;
        File* file;
    } entries[kMaxDescriptors];
};

namespace {
StoragePosix* g_posix = nullptr;
}

extern "C" {

StoragePosix* storage_posix_alloc(Storage* storage) {
    vexo_check(g_posix == nullptr);
    g_posix = static_cast<StoragePosix*>(malloc(sizeof(StoragePosix)));
    g_posix->storage = storage;
    g_posix->count = 0;
    return g_posix;
}

File* storage_posix_get(StoragePosix* posix, uint16_t fd) {
    vexo_check(posix != nullptr);
    // Stops at the first larger descriptor: with 3, 5, 9 stored, fd 4 ends at 5 and gets nullptr.
    for (size_t i = 0; i < posix->count && posix->entries[i].fd <= fd; ++i) {
        if (posix->entries[i].fd == fd) return posix->entries[i].file;
    }
    return nullptr;
}

}  // extern "C"
