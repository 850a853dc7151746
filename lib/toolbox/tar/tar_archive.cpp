#include "lib/toolbox/tar/tar_archive.h"

#include <stdlib.h>
#include <string.h>

#include <microtar.h>

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "lib/toolbox/compress.h"
#include "lib/toolbox/path.h"

namespace {

constexpr const char* kTag = "TarArch";
constexpr size_t kBlock = 512;
constexpr size_t kCopyBlock = 16384;
constexpr uint16_t kInputBuffer = 16384;
constexpr size_t kHeaderSize = 7;
constexpr uint8_t kMagic[4] = {'H', 'S', 'D', 'S'};
constexpr int kOpenAttempts = 10;
constexpr uint32_t kOpenRetryMs = 25;

struct HeatshrinkStream {
    CompressConfigHeatshrink heatshrink_config;
    File* stream;
    CompressStreamDecoder* decoder;
};

}  // namespace

struct TarArchive {
    Storage* storage;
    File* stream;
    mtar_t tar;
    bool is_open;
    TarOpenMode mode;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

namespace {

// microtar's stream operations: 0 (MTAR_ESUCCESS) or an MTAR_E* error.
int filesystem_read(mtar_t* tar, void* data, unsigned size) {
    File* file = static_cast<File*>(tar->stream);
    return storage_file_read(file, data, size) == size ? MTAR_ESUCCESS : MTAR_EREADFAIL;
}

int filesystem_write(mtar_t* tar, const void* data, unsigned size) {
    File* file = static_cast<File*>(tar->stream);
    return storage_file_write(file, data, size) == size ? MTAR_ESUCCESS : MTAR_EWRITEFAIL;
}

int filesystem_seek(mtar_t* tar, unsigned pos) {
    return storage_file_seek(static_cast<File*>(tar->stream), pos, true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int filesystem_close(mtar_t* tar) {
    if (tar->stream) storage_file_close(static_cast<File*>(tar->stream));
    return MTAR_ESUCCESS;
}

int heatshrink_read(mtar_t* tar, void* data, unsigned size) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(tar->stream);
    return compress_stream_decoder_read(hs->decoder, static_cast<uint8_t*>(data), size) ? MTAR_ESUCCESS
                                                                                         : MTAR_EREADFAIL;
}

int heatshrink_seek(mtar_t* tar, unsigned pos) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(tar->stream);
    if (pos == 0) {
        const bool rewound = storage_file_seek(hs->stream, kHeaderSize, true);
        compress_stream_decoder_rewind(hs->decoder);
        return rewound ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
    }
    return compress_stream_decoder_seek(hs->decoder, pos) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int heatshrink_close(mtar_t* tar) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(tar->stream);
    compress_stream_decoder_free(hs->decoder);
    storage_file_close(hs->stream);
    free(hs);
    return MTAR_ESUCCESS;
}

int32_t heatshrink_source(void* context, uint8_t* buffer, size_t size) {
    return static_cast<int32_t>(storage_file_read(static_cast<File*>(context), buffer, size));
}

void use_ops(mtar_t* tar, int (*read)(mtar_t*, void*, unsigned), int (*write)(mtar_t*, const void*, unsigned),
             int (*seek)(mtar_t*, unsigned), int (*close)(mtar_t*), void* stream) {
    memset(tar, 0, sizeof(*tar));
    tar->read = read;
    tar->write = write;
    tar->seek = seek;
    tar->close = close;
    tar->stream = stream;
}

bool open_heatshrink(TarArchive* archive) {
    uint8_t header[kHeaderSize];
    if (storage_file_read(archive->stream, header, sizeof header) != sizeof header ||
        memcmp(header, kMagic, sizeof kMagic) != 0) {
        VEXO_LOG_E(kTag, "Not a compressed archive");
        return false;
    }
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(malloc(sizeof(HeatshrinkStream)));
    hs->heatshrink_config = {header[5], header[6], kInputBuffer};
    hs->stream = archive->stream;
    hs->decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &hs->heatshrink_config, heatshrink_source, archive->stream);
    if (!hs->decoder) {
        VEXO_LOG_E(kTag, "Bad compression window %u / look-ahead %u", header[5], header[6]);
        free(hs);
        return false;
    }
    use_ops(&archive->tar, heatshrink_read, nullptr, heatshrink_seek, heatshrink_close, hs);
    return true;
}

// --- the ustar header, read with every field bounded ------------------------------------

struct Entry {
    char name[155 + 1 + 100 + 1];  // ustar prefix, "/", name, terminator
    char type;
    uint32_t size;
};

size_t field_length(const uint8_t* field, size_t size) {
    size_t length = 0;
    while (length < size && field[length] != '\0') ++length;
    return length;
}

// An octal field: leading blanks, digits, then a blank or the end of the field.
bool octal(const uint8_t* field, size_t size, uint64_t* value) {
    size_t i = 0;
    while (i < size && field[i] == ' ') ++i;
    uint64_t result = 0;
    bool any = false;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
        result = result * 8 + (field[i] - '0');
        any = true;
    }
    for (; i < size; ++i) {
        if (field[i] != ' ' && field[i] != '\0') return false;
    }
    *value = result;
    return any;
}

enum class HeaderResult { Entry, End, Bad };

HeaderResult parse_header(const uint8_t* raw, Entry* entry) {
    bool all_zero = true;
    uint32_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i) {
        all_zero = all_zero && raw[i] == 0;
        sum += (i >= 148 && i < 156) ? ' ' : raw[i];
    }
    if (all_zero) return HeaderResult::End;
    uint64_t checksum = 0;
    uint64_t size = 0;
    if (!octal(raw + 148, 8, &checksum) || checksum != sum) return HeaderResult::Bad;
    if (!octal(raw + 124, 12, &size) || size > UINT32_MAX - kBlock) return HeaderResult::Bad;
    const size_t name_length = field_length(raw, 100);
    size_t prefix_length = 0;
    if (memcmp(raw + 257, "ustar", 5) == 0) prefix_length = field_length(raw + 345, 155);
    size_t at = 0;
    if (prefix_length > 0) {
        memcpy(entry->name, raw + 345, prefix_length);
        entry->name[prefix_length] = '/';
        at = prefix_length + 1;
    }
    memcpy(entry->name + at, raw, name_length);
    entry->name[at + name_length] = '\0';
    // "tar -C folder ." names everything "./...": the folder itself is the destination.
    size_t dots = 0;
    while (entry->name[dots] == '.' && entry->name[dots + 1] == '/') dots += 2;
    memmove(entry->name, entry->name + dots, strlen(entry->name + dots) + 1);
    entry->type = static_cast<char>(raw[156]);
    entry->size = static_cast<uint32_t>(size);
    return HeaderResult::Entry;
}

// A name stays below the destination: relative, no drive, and confined (no climbing
// component, no backslash).
bool name_is_safe(const char* name) {
    return name[0] != '/' && !strchr(name, ':') && path_is_confined(name);
}

// --- the walk ---------------------------------------------------------------------------

struct TarArchiveDirectoryOpParams {
    TarArchive* archive;
    const char* work_dir;
    TarArchiveNameConverter converter;
};

int read_data(TarArchive* archive, void* data, size_t size) {
    const int result = archive->tar.read(&archive->tar, data, static_cast<unsigned>(size));
    archive->tar.pos += static_cast<unsigned>(size);
    return result;
}

bool archive_extract_current_file(TarArchive* archive, const char* path, uint32_t size) {
    File* out = storage_file_alloc(archive->storage);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kCopyBlock));
    bool opened = false;
    for (int attempt = 1; attempt <= kOpenAttempts && !opened; ++attempt) {
        opened = storage_file_open(out, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        if (!opened) {
            VEXO_LOG_W(kTag, "Failed to open '%s', reties: %d", path, kOpenAttempts - attempt);
            storage_file_close(out);
            vexo_delay_ms(kOpenRetryMs);
        }
    }
    bool result = opened;
    for (uint32_t left = size; result && left > 0;) {
        const size_t chunk = left < kCopyBlock ? left : kCopyBlock;
        result = read_data(archive, buffer, chunk) == MTAR_ESUCCESS &&
                 storage_file_write(out, buffer, chunk) == chunk;
        left -= static_cast<uint32_t>(chunk);
    }
    storage_file_free(out);
    free(buffer);
    return result;
}

// One entry; false stops the walk. The entry's data is read here or skipped by the caller.
bool archive_extract_foreach_cb(const TarArchiveDirectoryOpParams* params, Entry* entry, const char* refused_name) {
    TarArchive* archive = params->archive;
    const bool is_dir = entry->type == MTAR_TDIR;
    if (refused_name) {
        VEXO_LOG_W(kTag, "skipping entry \"%s\": %s", entry->name, refused_name);
        return true;
    }
    if (archive->unpack_cb && !archive->unpack_cb(entry->name, is_dir, archive->unpack_cb_context)) {
        VEXO_LOG_W(kTag, "filter: skipping entry \"%s\"", entry->name);
        return true;
    }
    if (entry->type != MTAR_TDIR && entry->type != MTAR_TREG) {
        VEXO_LOG_W(kTag, "not extracting unsupported type \"%s\"", entry->name);
        return true;
    }
    if (!name_is_safe(entry->name)) {
        VEXO_LOG_E(kTag, "refusing entry \"%s\": outside the destination", entry->name);
        return true;
    }
    VexoString* path = vexo_string_alloc();
    bool result = true;
    if (is_dir) {
        if (strcmp(entry->name, "/") != 0 && strcmp(entry->name, "") != 0 && strcmp(entry->name, ".") != 0) {
            path_concat(params->work_dir, entry->name, path);
            result = storage_simply_mkdir(archive->storage, vexo_string_get_cstr(path));
        }
    } else {
        VEXO_LOG_D(kTag, "Extracting %u bytes to '%s'", static_cast<unsigned>(entry->size), entry->name);
        VexoString* name = vexo_string_alloc_set_str(entry->name);
        if (params->converter) params->converter(name);
        if (name_is_safe(vexo_string_get_cstr(name))) {
            path_concat(params->work_dir, vexo_string_get_cstr(name), path);
            result = archive_extract_current_file(archive, vexo_string_get_cstr(path), entry->size);
        } else {
            VEXO_LOG_E(kTag, "refusing entry \"%s\": outside the destination", vexo_string_get_cstr(name));
        }
        vexo_string_free(name);
    }
    if (!result) VEXO_LOG_E(kTag, "Extracting \"%s\" failed", entry->name);
    vexo_string_free(path);
    return result;
}

bool walk(const TarArchiveDirectoryOpParams* params) {
    TarArchive* archive = params->archive;
    mtar_t* tar = &archive->tar;
    if (mtar_rewind(tar) != MTAR_ESUCCESS) return false;
    uint8_t* raw = static_cast<uint8_t*>(malloc(kBlock));
    Entry* entry = static_cast<Entry*>(malloc(sizeof(Entry)));
    // The record that a GNU or PAX long name follows carries a cut or stand-in name.
    const char* refused_next = nullptr;
    bool result = false;
    for (;;) {
        const unsigned header_at = tar->pos;
        if (read_data(archive, raw, kBlock) != MTAR_ESUCCESS) {
            VEXO_LOG_E(kTag, "Archive ends without its end record (at %u)", header_at);
            break;
        }
        const HeaderResult header = parse_header(raw, entry);
        if (header == HeaderResult::End) {
            result = true;
            break;
        }
        if (header == HeaderResult::Bad) {
            VEXO_LOG_E(kTag, "Bad header at %u", header_at);
            break;
        }
        const char* refused = refused_next;
        refused_next = nullptr;
        if (entry->type == 'L' || entry->type == 'x') refused_next = "long name not supported";
        const unsigned data_at = tar->pos;
        if (!archive_extract_foreach_cb(params, entry, refused)) break;
        const unsigned next = data_at + static_cast<unsigned>((entry->size + kBlock - 1) / kBlock * kBlock);
        if (tar->pos != next && mtar_seek(tar, next) != MTAR_ESUCCESS) {
            VEXO_LOG_E(kTag, "Archive ends inside \"%s\"", entry->name);
            break;
        }
    }
    free(entry);
    free(raw);
    return result;
}

}  // namespace

TarArchive* tar_archive_alloc(Storage* storage) {
    vexo_check(storage);
    TarArchive* archive = static_cast<TarArchive*>(malloc(sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    vexo_check(archive);
    vexo_check(!archive->is_open);
    FS_AccessMode access = FSAM_READ;
    FS_OpenMode open_mode = FSOM_OPEN_EXISTING;
    if (mode == TarOpenModeWrite) {
        access = FSAM_WRITE;
        open_mode = FSOM_CREATE_ALWAYS;
    } else if (mode != TarOpenModeRead && mode != TarOpenModeReadHeatshrink) {
        return false;
    }
    if (!storage_file_open(archive->stream, path, access, open_mode)) {
        storage_file_close(archive->stream);
        return false;
    }
    if (mode == TarOpenModeReadHeatshrink) {
        if (!open_heatshrink(archive)) {
            storage_file_close(archive->stream);
            return false;
        }
    } else {
        use_ops(&archive->tar, filesystem_read, filesystem_write, filesystem_seek, filesystem_close, archive->stream);
    }
    archive->mode = mode;
    archive->is_open = true;
    return true;
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    vexo_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    vexo_check(archive);
    vexo_check(destination);
    VEXO_LOG_I(kTag, "Restoring '%s'", destination);
    if (!archive->is_open || archive->mode == TarOpenModeWrite) return false;
    const TarArchiveDirectoryOpParams params = {archive, destination, converter};
    return walk(&params);
}

bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    vexo_check(archive);
    if (!archive->is_open || archive->mode == TarOpenModeWrite) return false;
    if (processed) *processed = static_cast<int32_t>(storage_file_tell(archive->stream));
    if (total) *total = static_cast<int32_t>(storage_file_size(archive->stream));
    return true;
}

void tar_archive_free(TarArchive* archive) {
    vexo_check(archive);
    if (archive->is_open) mtar_close(&archive->tar);
    storage_file_free(archive->stream);
    free(archive);
}
