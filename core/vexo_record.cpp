#include "core/vexo_record.h"

#include "core/check.h"
#include "core/vexo_event_flag.h"
#include "core/vexo_mutex.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// Bit of an entry's flag that says the record has been created.
constexpr uint32_t kRecordFlagReady = 1U;

struct VexoRecordData {
    VexoEventFlag* flags;
    void* data;
    size_t holders_count;
};

struct VexoRecordEntry {
    VexoRecordEntry* next; // bucket chain
    char* name;            // the registry's own copy
    VexoRecordData record;
};

// A handful of records for the life of the system: a small fixed table of chains.
constexpr size_t kBucketCount = 16;

struct VexoRecord {
    VexoMutex* mutex;
    std::array<VexoRecordEntry*, kBucketCount> records;
};

VexoRecord* vexo_record = nullptr;

size_t bucket_of(const char* name) {
    // FNV-1a.
    uint32_t hash = 2166136261U;
    for(const char* c = name; *c; ++c) {
        hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619U;
    }
    return hash % kBucketCount;
}

VexoRecordEntry* find(const char* name) {
    for(VexoRecordEntry* entry = vexo_record->records[bucket_of(name)]; entry; entry = entry->next) {
        if(strcmp(entry->name, name) == 0) {
            return entry;
        }
    }
    return nullptr;
}

VexoRecordEntry* find_or_create(const char* name) {
    if(VexoRecordEntry* entry = find(name)) {
        return entry;
    }
    auto* entry = static_cast<VexoRecordEntry*>(malloc(sizeof(VexoRecordEntry)));
    entry->name = strdup(name);
    entry->record.flags = vexo_event_flag_alloc();
    VexoRecordEntry*& head = vexo_record->records[bucket_of(name)];
    entry->next = head;
    head = entry;
    return entry;
}

// The registry lock for one scope; taking or giving it back cannot fail in a sound system.
class RegistryLock {
public:
    explicit RegistryLock(const char* name) {
        vexo_check(vexo_record);
        vexo_check(name);
        vexo_check(vexo_mutex_acquire(vexo_record->mutex, VexoWaitForever) == VexoStatusOk);
    }
    ~RegistryLock() {
        vexo_check(vexo_mutex_release(vexo_record->mutex) == VexoStatusOk);
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

} // namespace

void vexo_record_init(void) {
    vexo_check(vexo_record == nullptr);
    auto* registry = static_cast<VexoRecord*>(malloc(sizeof(VexoRecord)));
    registry->mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    vexo_record = registry;
}

void vexo_record_create(const char* name, void* data) {
    RegistryLock lock(name);
    VexoRecordData& record = find_or_create(name)->record;
    // A name is published once; the flag, not the pointer, says so, since an object may
    // be published as none.
    vexo_check(!(vexo_event_flag_get(record.flags) & kRecordFlagReady));
    record.data = data;
    vexo_event_flag_set(record.flags, kRecordFlagReady);
}

void* vexo_record_open(const char* name) {
    VexoRecordData* record = nullptr;
    {
        RegistryLock lock(name);
        record = &find_or_create(name)->record;
        record->holders_count++;
    }
    // Outside the lock, so that other services can create and open records meanwhile.
    // Entries are never removed, so the record stays valid.
    vexo_check(
        vexo_event_flag_wait(record->flags, kRecordFlagReady, VexoFlagWaitAny | VexoFlagNoClear, VexoWaitForever) ==
        kRecordFlagReady);
    return record->data;
}

void vexo_record_close(const char* name) {
    RegistryLock lock(name);
    VexoRecordEntry* entry = find(name);
    vexo_check(entry);
    vexo_check(entry->record.holders_count > 0);
    entry->record.holders_count--;
}

bool vexo_record_exists(const char* name) {
    RegistryLock lock(name);
    VexoRecordEntry* entry = find(name);
    return entry && (vexo_event_flag_get(entry->record.flags) & kRecordFlagReady);
}
