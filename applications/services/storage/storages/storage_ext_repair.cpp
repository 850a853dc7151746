#include "applications/services/storage/storages/storage_ext_repair.h"

#include <cstdlib>
#include <cstring>

#include "core/vexo_log.h"

extern "C" {
#include "diskio.h"
}

namespace {

constexpr const char* kTag = "StorageExt";
constexpr uint32_t kSector = 512;
constexpr uint32_t kEntry = 32;
constexpr uint32_t kMaxSetEntries = 19;  // file, stream and up to 17 name entries
constexpr uint8_t kFileEntry = 0x85;
constexpr uint8_t kStreamEntry = 0xC0;
constexpr uint8_t kNameEntry = 0xC1;
constexpr uint8_t kInUse = 0x80;
constexpr uint8_t kDirectoryAttribute = 0x10;
constexpr uint8_t kNoFatChain = 0x02;
constexpr uint32_t kFatEnd = 0xFFFFFFF8;

struct Directory {
    uint32_t first_cluster;
    uint64_t size;  // 0: as far as its FAT chain goes (the root)
    bool contiguous;
};

struct Repair {
    FATFS* fs;
    const char* volume;
    uint8_t sector[kSector];
    LBA_t sector_lba;
    uint8_t other[kSector];  // a sector read for a change or a FAT look-up
    // The entry set being gathered: where each entry lies and its bytes.
    uint8_t set[kMaxSetEntries * kEntry];
    LBA_t set_lba[kMaxSetEntries];
    uint16_t set_offset[kMaxSetEntries];
    uint32_t set_entries;
    uint32_t set_expected;
    Directory* pending;
    uint32_t pending_count;
    uint32_t pending_capacity;
    uint32_t walked;
    uint32_t deleted;
    bool failed;
};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// The set checksum: every byte of the set but the checksum field itself.
uint16_t set_checksum(const uint8_t* set, uint32_t size) {
    uint16_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) {
        if (i == 2 || i == 3) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

bool read_sector(Repair* r, uint8_t* into, LBA_t lba) {
    if (disk_read(r->fs->pdrv, into, lba, 1) == RES_OK) return true;
    r->failed = true;
    return false;
}

// Clears the in-use bit of one entry, on the card at once: the entries of a set are
// deleted last to first, so a cut during the repair leaves a set that is still refused
// (and repaired again), never in-use name entries that nothing points to.
void delete_entry(Repair* r, LBA_t lba, uint32_t offset) {
    uint8_t* sector = r->other;
    if (lba == r->sector_lba) {
        sector = r->sector;
    } else if (!read_sector(r, sector, lba)) {
        return;
    }
    sector[offset] &= static_cast<uint8_t>(~kInUse);
    if (disk_write(r->fs->pdrv, sector, lba, 1) != RES_OK) r->failed = true;
}

// The name of a gathered set, as far as it came in, for the log (non-ASCII as '?').
void set_name(const Repair* r, char* name, size_t size) {
    const uint32_t length = r->set_entries > 1 ? r->set[kEntry + 3] : 0;
    size_t at = 0;
    for (uint32_t i = 0; i < length && at + 1 < size; ++i) {
        const uint32_t entry = 2 + i / 15;
        if (entry >= r->set_entries) break;
        const uint16_t unit = le16(r->set + entry * kEntry + 2 + (i % 15) * 2);
        name[at++] = unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
    }
    name[at] = '\0';
}

void drop_set(Repair* r) {
    char name[64];
    set_name(r, name, sizeof name);
    if (name[0] != '\0') {
        VEXO_LOG_W(kTag, "%s: deleting the half-written directory entry \"%s\" (sector %lu)", r->volume, name,
                   static_cast<unsigned long>(r->set_lba[0]));
    } else {
        VEXO_LOG_W(kTag, "%s: deleting the half-written directory entry (its name never written) (sector %lu)",
                   r->volume, static_cast<unsigned long>(r->set_lba[0]));
    }
    for (uint32_t i = r->set_entries; i-- > 0;) delete_entry(r, r->set_lba[i], r->set_offset[i]);
    r->set_entries = 0;
    ++r->deleted;
}

void push_directory(Repair* r, const Directory& directory) {
    if (r->pending_count == r->pending_capacity) {
        const uint32_t capacity = r->pending_capacity ? r->pending_capacity * 2 : 16;
        r->pending = static_cast<Directory*>(realloc(r->pending, capacity * sizeof(Directory)));
        r->pending_capacity = capacity;
    }
    r->pending[r->pending_count++] = directory;
}

// A complete set: FatFs's own checks (name length within the set, checksum); a good
// folder is walked later.
void close_set(Repair* r) {
    const uint32_t size = r->set_entries * kEntry;
    const uint32_t name_length = r->set[kEntry + 3];
    const bool fits = (name_length + 44) / 15 * kEntry <= size;
    if (!fits || set_checksum(r->set, size) != le16(r->set + 2)) {
        drop_set(r);
        return;
    }
    r->set_entries = 0;
    if (!(r->set[4] & kDirectoryAttribute)) return;
    const uint8_t* stream = r->set + kEntry;
    const Directory directory = {le32(stream + 20), le64(stream + 24), (stream[1] & kNoFatChain) != 0};
    const uint64_t volume_bytes = uint64_t{r->fs->n_fatent - 2} * r->fs->csize * kSector;
    if (directory.first_cluster >= 2 && directory.first_cluster < r->fs->n_fatent && directory.size > 0 &&
        directory.size <= volume_bytes) {
        push_directory(r, directory);
    }
}

// One entry of a directory; false at its end marker.
bool take_entry(Repair* r, LBA_t lba, uint32_t offset) {
    const uint8_t* entry = r->sector + offset;
    const uint8_t type = entry[0];
    if (r->set_entries > 0) {
        if (type == (r->set_entries == 1 ? kStreamEntry : kNameEntry)) {
            memcpy(r->set + r->set_entries * kEntry, entry, kEntry);
            r->set_lba[r->set_entries] = lba;
            r->set_offset[r->set_entries] = static_cast<uint16_t>(offset);
            if (++r->set_entries == r->set_expected) close_set(r);
            return true;
        }
        drop_set(r);  // fewer entries than its file entry counts; this one stands alone
    }
    if (type == 0) return false;
    if (type == kFileEntry) {
        memcpy(r->set, entry, kEntry);
        r->set_lba[0] = lba;
        r->set_offset[0] = static_cast<uint16_t>(offset);
        r->set_entries = 1;
        r->set_expected = entry[1] + 1u;
        if (r->set_expected < 3 || r->set_expected > kMaxSetEntries) drop_set(r);
    } else if (type == kStreamEntry || type == kNameEntry) {
        VEXO_LOG_W(kTag, "%s: deleting a directory entry outside any entry set (sector %lu)", r->volume,
                   static_cast<unsigned long>(lba));
        delete_entry(r, lba, offset);
        ++r->deleted;
    }
    return true;
}

uint32_t next_cluster(Repair* r, uint32_t cluster) {
    const LBA_t lba = r->fs->fatbase + cluster / (kSector / 4);
    if (!read_sector(r, r->other, lba)) return kFatEnd;
    return le32(r->other + cluster % (kSector / 4) * 4);
}

void walk_directory(Repair* r, const Directory& directory) {
    FATFS* fs = r->fs;
    uint32_t cluster = directory.first_cluster;
    uint64_t left = directory.size ? directory.size : UINT64_MAX;
    r->set_entries = 0;
    for (uint32_t clusters = 0; cluster >= 2 && cluster < fs->n_fatent && left > 0 && clusters < fs->n_fatent;
         ++clusters) {
        const LBA_t first = fs->database + LBA_t{cluster - 2} * fs->csize;
        for (uint32_t s = 0; s < fs->csize && left > 0; ++s) {
            r->sector_lba = first + s;
            if (!read_sector(r, r->sector, r->sector_lba)) return;
            for (uint32_t offset = 0; offset < kSector; offset += kEntry) {
                if (!take_entry(r, r->sector_lba, offset) || r->failed) {
                    r->sector_lba = 0;
                    return;
                }
            }
            left = left > kSector ? left - kSector : 0;
        }
        cluster = directory.contiguous ? cluster + 1 : next_cluster(r, cluster);
    }
    r->sector_lba = 0;
    if (r->set_entries > 0) drop_set(r);  // the folder ends inside the set
}

}  // namespace

uint32_t storage_ext_repair_directories(FATFS* fs, const char* volume) {
    if (fs == nullptr || fs->fs_type != FS_EXFAT) return 0;
    // FatFs's window may hold a change not yet on the card; it goes first, and the window
    // is read again after the repair.
    if (fs->wflag) {
        if (disk_write(fs->pdrv, fs->win, fs->winsect, 1) != RES_OK) return 0;
        fs->wflag = 0;
    }
    Repair* r = static_cast<Repair*>(malloc(sizeof(Repair)));
    memset(r, 0, sizeof *r);
    r->fs = fs;
    r->volume = volume;
    push_directory(r, Directory{static_cast<uint32_t>(fs->dirbase), 0, false});
    while (r->pending_count > 0 && !r->failed && r->walked < fs->n_fatent) {
        const Directory directory = r->pending[--r->pending_count];
        ++r->walked;
        walk_directory(r, directory);
    }
    const uint32_t deleted = r->deleted;
    if (r->failed) VEXO_LOG_E(kTag, "%s: directory repair stopped: card I/O error", volume);
    if (deleted > 0) {
        disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr);
        fs->winsect = static_cast<LBA_t>(0) - 1;
        VEXO_LOG_W(kTag, "%s: %lu half-written directory entries deleted", volume, static_cast<unsigned long>(deleted));
    }
    free(r->pending);
    free(r);
    return deleted;
}
