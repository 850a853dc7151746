// Per-storage state of the service: status texts and the registry of open handles.
#include <cstdlib>
#include <cstring>

#include <ff.h>

#include "applications/services/storage/storage_i.h"
#include "core/check.h"

#if __has_include("hal/vexo_hal_rtc.h")
#include "hal/vexo_hal_rtc.h"
// Defined only when the RTC header exists, and it picks which timestamp source
// storage_data_timestamp compiles.
#define STORAGE_HAVE_RTC 1
#else
#include "core/vexo_kernel.h"
#endif

namespace {

// Entry identities: never 0, so a zero file_id never names an entry.
uint32_t g_next_id = 0;

// Pre-increments the shared counter and skips 0 on wraparound, so 0xFFFFFFFF is followed by 1 and
// no entry ever gets id 0. One counter serves both storages' registries.
uint32_t new_id() {
    if (++g_next_id == 0) ++g_next_id;
    return g_next_id;
}

// An entry matches only while the handle still carries the id stamped on it at registration. A
// File at the same address with another file_id is not found. The scan is linear, and the result
// is nullptr when nothing matches.
StorageFile* find_entry(StorageData* storage, const File* file) {
    for (StorageFile* entry = storage->files; entry != nullptr; entry = entry->next) {
        if (entry->file == file && entry->id == file->file_id) return entry;
    }
    return nullptr;
}

// A name's character as the volume matches it: code page 850 to Unicode, then upper case.
DWORD folded(char c) {
    // Bytes below 0x80 go straight to ff_wtoupper. Higher bytes are first mapped from the OEM code
    // page FF_CODE_PAGE to Unicode by ff_oem2uni.
    const uint8_t byte = static_cast<uint8_t>(c);
    return ff_wtoupper(byte < 0x80 ? byte : ff_oem2uni(byte, FF_CODE_PAGE));
}

bool same_path(const VexoString* held, const char* path) {
    const char* a = vexo_string_get_cstr(held);
    // Walks both strings together and stops at the first terminator in either, so "/EXT/Foo" and
    // "/ext/foo" match.
    for (; *a != '\0' && *path != '\0'; ++a, ++path) {
        if (folded(*a) != folded(*path)) return false;
    }
    // True only if both strings ended at the same step. "/ext/a" against "/ext/ab" compares '\0'
    // with 'b' and fails.
    return *a == *path;
}

}  // namespace

extern "C" {

// Each of the six known values maps to a static string. Any other byte, since StorageStatus is a
// uint8_t, yields "unknown".
const char* storage_data_status_text(StorageData* storage) {
    switch (storage->status) {
        case StorageStatusOK: return "ok";
        case StorageStatusNotReady: return "not ready";
        case StorageStatusNotMounted: return "not mounted";
        case StorageStatusNoFS: return "no filesystem";
        case StorageStatusNotAccessible: return "not accessible";
        case StorageStatusErrorInternal: return "internal";
        default: return "unknown";
    }
}

void storage_data_timestamp(StorageData* storage) {
#ifdef STORAGE_HAVE_RTC
    storage->timestamp = vexo_hal_rtc_get_timestamp();
#else
    // Until the board's calendar is there: its reset date (2025-01-01) plus uptime.
    storage->timestamp = 1735689600U + vexo_get_tick() / 1000U;
#endif
}

// Prepends the entry, so the newest handle is first in the list. It writes the new id into
// file->file_id, which is what find and remove check. The path is copied into a string owned by
// the entry. file_data stays null until the backend sets it.
StorageFile* storage_file_registry_add(StorageData* storage, File* file, const char* path, VexoThreadId thread_id) {
    auto* entry = static_cast<StorageFile*>(malloc(sizeof(StorageFile)));
    entry->id = new_id();
    entry->file = file;
    entry->file_data = nullptr;
    entry->path = vexo_string_alloc_set_str(path);
    entry->thread_id = thread_id;
    entry->next = storage->files;
    storage->files = entry;
    file->file_id = entry->id;
    return entry;
}

StorageFile* storage_file_registry_find(StorageData* storage, const File* file) {
    return find_entry(storage, file);
}

// Walks pointer-to-link, so unlinking the head needs no special case. Frees the entry and its path
// copy but not file_data. Returns false when the handle is not registered.
bool storage_file_registry_remove(StorageData* storage, const File* file) {
    for (StorageFile** link = &storage->files; *link != nullptr; link = &(*link)->next) {
        StorageFile* entry = *link;
        if (entry->file == file && entry->id == file->file_id) {
            *link = entry->next;
            vexo_string_free(entry->path);
            free(entry);
            return true;
        }
    }
    return false;
}

// Any holder counts here, from any thread, using the folded comparison of same_path.
bool storage_file_registry_has_path(StorageData* storage, const char* path) {
    for (StorageFile* entry = storage->files; entry != nullptr; entry = entry->next) {
        if (same_path(entry->path, path)) return true;
    }
    return false;
}

// Same walk as has_path, but only entries opened by `thread_id` count.
bool storage_file_registry_held_by(StorageData* storage, const char* path, VexoThreadId thread_id) {
    for (StorageFile* entry = storage->files; entry != nullptr; entry = entry->next) {
        if (entry->thread_id == thread_id && same_path(entry->path, path)) return true;
    }
    return false;
}

// The handle must be registered, and vexo_check enforces it. Callers therefore use this only
// between storage_file_registry_add and storage_file_registry_remove.
void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = find_entry(storage, file);
    vexo_check(entry != nullptr);
    return entry->file_data;
}

// Same precondition as the getter: the entry must already exist, so the backend can store its
// object only after registration.
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = find_entry(storage, file);
    vexo_check(entry != nullptr);
    entry->file_data = file_data;
}

}  // extern "C"
