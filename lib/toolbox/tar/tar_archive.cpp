#include "lib/toolbox/tar/tar_archive.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <microtar.h>

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "lib/toolbox/card_name.h"
#include "lib/toolbox/compress.h"
#include "lib/toolbox/path.h"

namespace {

constexpr const char* kTag = "TarArch";
constexpr size_t kBlock = 512;
// Entry data is copied in the largest whole number of sectors one storage request
// carries: most files go to the card in one write.
constexpr size_t kCopyBlock = 65535 / kBlock * kBlock;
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

// --- headers, read with every field bounded ---------------------------------------------
//
// The formats the common tools write: v7 (no magic, regular files typed NUL), POSIX
// ustar ("ustar\0": a prefix field before the name), GNU ("ustar  ": long names in 'L'
// records, sizes beyond the octal field in base 256) and pax ('x' records of
// "length key=value\n"; 'path', 'size' and 'hdrcharset' are used, every other key and
// the global 'g' record are read past). Positions are kept in 64 bits, so no size can
// make the next header's position wrap; the card's files are addressed in 32 bits, and
// an entry reaching past that fails the walk.
//
// Names: the header's name fields and GNU's long names carry bytes in no stated
// character set; they go onto the card as they are, so they must already be in the
// card's code page (as kestrum-pack writes them). A pax 'path' is UTF-8 by that format's
// rule and is turned into the code page; a name with a character the code page lacks
// fails the walk. Only "hdrcharset=BINARY" in the same record says the path is bytes
// as given, like a header's.

// The longest entry name taken; the card's own limit is each component's length.
constexpr size_t kNameMax = 1024;
constexpr size_t kComponentMax = 255;
constexpr uint64_t kLastPosition = UINT32_MAX;
constexpr size_t kPaxKeyMax = 16;

struct Entry {
    char name[kNameMax + 1];
    char type;
    uint64_t size;
};

// What a GNU long-name record or a pax header says about the entry that follows it.
struct Override {
    char name[kNameMax + 1];
    bool has_name;
    bool name_is_utf8;  // a pax path
    bool binary_names;  // the pax record's hdrcharset says its names are bytes as given
    uint64_t size;
    bool has_size;
};

size_t field_length(const uint8_t* field, size_t size) {
    size_t length = 0;
    while (length < size && field[length] != '\0') ++length;
    return length;
}

// An octal field: leading blanks, digits, then blanks or NULs to the end of the field.
bool octal(const uint8_t* field, size_t size, uint64_t* value) {
    size_t i = 0;
    while (i < size && field[i] == ' ') ++i;
    uint64_t result = 0;
    bool any = false;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (result > (UINT64_MAX >> 3)) return false;
        result = result * 8 + (field[i] - '0');
        any = true;
    }
    for (; i < size; ++i) {
        if (field[i] != ' ' && field[i] != '\0') return false;
    }
    *value = result;
    return any;
}

// GNU's base-256 numbers (first byte 0x80, big-endian after it): sizes of 8 GiB and more.
bool base256(const uint8_t* field, size_t size, uint64_t* value) {
    uint64_t result = 0;
    for (size_t i = 1; i < size; ++i) {
        if (result > (UINT64_MAX >> 8)) return false;
        result = (result << 8) | field[i];
    }
    *value = result;
    return true;
}

bool number(const uint8_t* field, size_t size, uint64_t* value) {
    if (field[0] == 0x80) return base256(field, size, value);
    return octal(field, size, value);
}

bool is_metadata(char type) {
    return type == 'L' || type == 'K' || type == 'x' || type == 'g';
}

// "tar -C folder ." names everything "./...": the folder itself is the destination.
void drop_leading_dots(char* name) {
    size_t dots = 0;
    while (name[dots] == '.' && name[dots + 1] == '/') dots += 2;
    memmove(name, name + dots, strlen(name + dots) + 1);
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
    if (!octal(raw + 148, 8, &checksum) || checksum != sum) return HeaderResult::Bad;
    if (!number(raw + 124, 12, &entry->size)) return HeaderResult::Bad;
    const size_t name_length = field_length(raw, 100);
    // Only POSIX ustar has the prefix; GNU's header keeps times and offsets there.
    size_t prefix_length = 0;
    if (memcmp(raw + 257, "ustar\0", 6) == 0) prefix_length = field_length(raw + 345, 155);
    size_t at = 0;
    if (prefix_length > 0) {
        memcpy(entry->name, raw + 345, prefix_length);
        entry->name[prefix_length] = '/';
        at = prefix_length + 1;
    }
    memcpy(entry->name + at, raw, name_length);
    entry->name[at + name_length] = '\0';
    entry->type = static_cast<char>(raw[156]);
    return HeaderResult::Entry;
}

// A name stays below the destination: relative, no drive, and confined (no climbing
// component, no backslash).
bool name_is_safe(const char* name) {
    return name[0] != '/' && !strchr(name, ':') && path_is_confined(name);
}

// A name the card can hold: no control character nor one the file system refuses, and
// no component longer than a long file name.
bool name_fits_card(const char* name) {
    size_t component = 0;
    for (const char* c = name; *c; ++c) {
        const uint8_t byte = static_cast<uint8_t>(*c);
        if (byte < 0x20 || byte == 0x7F || strchr("\"*<>?|", byte)) return false;
        component = byte == '/' ? 0 : component + 1;
        if (component > kComponentMax) return false;
    }
    return true;
}

// Why a name cannot be installed, or none.
const char* name_refusal(const char* name) {
    if (!name_is_safe(name)) return "outside the destination";
    if (!name_fits_card(name)) return "a name the card cannot hold";
    return nullptr;
}

// --- the walk ---------------------------------------------------------------------------

struct TarArchiveDirectoryOpParams {
    TarArchive* archive;
    const char* work_dir;
    TarArchiveNameConverter converter;
};

// The walk's reader: the archive's stream with its position in 64 bits.
struct Walk {
    TarArchive* archive;
    uint64_t position;
    uint8_t* block;
    // The file extracted last, still open: it is closed once the next file has its entry,
    // so that FatFs writes both entries, which mostly share a sector of their folder, in
    // one write of it.
    File* held;
    VexoString* held_path;
};

// Closes the file extracted last; false when its close (its entry's write) failed.
bool release_held(Walk* walk) {
    if (walk->held == nullptr) return true;
    const bool closed = storage_file_close(walk->held);
    if (!closed) VEXO_LOG_E(kTag, "Closing '%s' failed", vexo_string_get_cstr(walk->held_path));
    storage_file_free(walk->held);
    walk->held = nullptr;
    return closed;
}

// Whether two paths may name the same file on the card: FatFs folds letter case, of the
// code page's letters too, so any two bytes above ASCII are taken as possibly the same.
bool may_be_same_file(const char* a, const char* b) {
    if (strlen(a) != strlen(b)) return false;
    for (; *a; ++a, ++b) {
        const uint8_t x = static_cast<uint8_t>(*a);
        const uint8_t y = static_cast<uint8_t>(*b);
        const bool same = x == y || (x >= 0x80 && y >= 0x80) ||
                          (x < 0x80 && y < 0x80 && isalpha(x) && tolower(x) == tolower(y));
        if (!same) return false;
    }
    return true;
}

bool read_bytes(Walk* walk, void* data, size_t size) {
    mtar_t* tar = &walk->archive->tar;
    walk->position += size;
    return tar->read(tar, data, static_cast<unsigned>(size)) == MTAR_ESUCCESS;
}

// Where the header after an entry of `size` bytes of data starting at `data_at` is; false
// when that lies beyond what the card's files can address.
bool next_header(uint64_t data_at, uint64_t size, uint64_t* next) {
    const uint64_t blocks = size / kBlock + (size % kBlock != 0);
    if (blocks > (kLastPosition - data_at) / kBlock) return false;
    *next = data_at + blocks * kBlock;
    return true;
}

bool seek_to(Walk* walk, uint64_t position) {
    if (walk->position == position) return true;
    mtar_t* tar = &walk->archive->tar;
    walk->position = position;
    return tar->seek(tar, static_cast<unsigned>(position)) == MTAR_ESUCCESS;
}

// An entry's data, a byte at a time, a block read at a time (data is padded to blocks).
struct DataReader {
    Walk* walk;
    uint64_t left;
    size_t at;
    size_t have;
};

bool next_byte(DataReader* reader, uint8_t* byte) {
    if (reader->at == reader->have) {
        if (reader->left == 0 || !read_bytes(reader->walk, reader->walk->block, kBlock)) return false;
        reader->have = reader->left < kBlock ? static_cast<size_t>(reader->left) : kBlock;
        reader->left -= reader->have;
        reader->at = 0;
    }
    *byte = reader->walk->block[reader->at++];
    return true;
}

// A GNU 'L' record: the next entry's name, NUL-terminated.
bool read_long_name(DataReader* reader, uint64_t size, Override* next) {
    if (size > kNameMax + 1) {
        VEXO_LOG_E(kTag, "Long name of %llu bytes: too long", static_cast<unsigned long long>(size));
        return false;
    }
    size_t length = 0;
    for (uint8_t byte; length < size && next_byte(reader, &byte);) next->name[length++] = static_cast<char>(byte);
    if (length != size) return false;
    next->name[length] = '\0';
    next->has_name = true;
    next->name_is_utf8 = false;
    return true;
}

bool read_decimal(DataReader* reader, uint64_t digits, uint64_t* value) {
    uint64_t result = 0;
    for (uint8_t byte; digits > 0; --digits) {
        if (!next_byte(reader, &byte) || byte < '0' || byte > '9' || result > (UINT64_MAX - 9) / 10) return false;
        result = result * 10 + (byte - '0');
    }
    *value = result;
    return true;
}

// One pax record, "length key=value\n"; `consumed` gets its length.
bool read_pax_record(DataReader* reader, Override* next, uint64_t* consumed) {
    uint64_t length = 0;
    uint64_t used = 0;
    uint8_t byte = 0;
    while (next_byte(reader, &byte) && byte >= '0' && byte <= '9' && used < 19) {
        length = length * 10 + (byte - '0');
        ++used;
    }
    if (byte != ' ' || used == 0) return false;
    ++used;
    char key[kPaxKeyMax + 1];
    size_t key_length = 0;
    while (used < length && next_byte(reader, &byte) && byte != '=') {
        ++used;
        if (key_length < kPaxKeyMax) key[key_length] = static_cast<char>(byte);
        ++key_length;
    }
    ++used;  // the '='
    if (byte != '=' || used >= length) return false;
    key[key_length < kPaxKeyMax ? key_length : kPaxKeyMax] = '\0';
    const bool known = key_length <= kPaxKeyMax;
    uint64_t value_length = length - used - 1;
    if (known && strcmp(key, "path") == 0) {
        if (value_length > kNameMax) {
            VEXO_LOG_E(kTag, "Name of %llu bytes: too long", static_cast<unsigned long long>(value_length));
            return false;
        }
        for (size_t i = 0; i < value_length; ++i) {
            if (!next_byte(reader, &byte)) return false;
            next->name[i] = static_cast<char>(byte);
        }
        next->name[value_length] = '\0';
        next->has_name = true;
        next->name_is_utf8 = true;
    } else if (known && strcmp(key, "hdrcharset") == 0) {
        constexpr char kBinary[] = "BINARY";
        bool binary = value_length == sizeof kBinary - 1;
        for (size_t i = 0; i < value_length; ++i) {
            if (!next_byte(reader, &byte)) return false;
            binary = binary && byte == static_cast<uint8_t>(kBinary[i]);
        }
        next->binary_names = binary;
    } else if (known && strcmp(key, "size") == 0) {
        if (value_length == 0 || !read_decimal(reader, value_length, &next->size)) return false;
        next->has_size = true;
    } else {
        for (; value_length > 0; --value_length) {
            if (!next_byte(reader, &byte)) return false;
        }
    }
    *consumed = length;
    return next_byte(reader, &byte) && byte == '\n';
}

bool read_pax(DataReader* reader, uint64_t size, Override* next) {
    for (uint64_t left = size; left > 0;) {
        uint64_t length = 0;
        if (!read_pax_record(reader, next, &length) || length > left) return false;
        left -= length;
    }
    return true;
}

// A metadata record's data: the next entry's name or size, or nothing to keep.
bool read_metadata(Walk* walk, const Entry* entry, Override* next) {
    DataReader reader = {walk, entry->size, 0, 0};
    bool ok = true;
    if (entry->type == 'L') ok = read_long_name(&reader, entry->size, next);
    if (entry->type == 'x') ok = read_pax(&reader, entry->size, next);
    if (!ok) VEXO_LOG_E(kTag, "Bad %s record", entry->type == 'L' ? "long-name" : "extended header");
    return ok;
}

bool archive_extract_current_file(Walk* walk, const char* path, uint64_t size) {
    TarArchive* archive = walk->archive;
    // Two handles on one file would each write its entry: the same name is closed first.
    if (walk->held != nullptr && may_be_same_file(vexo_string_get_cstr(walk->held_path), path) &&
        !release_held(walk)) {
        return false;
    }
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
    bool result = release_held(walk) && opened;
    // The file's clusters in one run, so that its data goes in long writes; without such a
    // run on the card it is written the plain way.
    if (opened && size > 0) storage_file_expand(out, size);
    for (uint64_t left = size; result && left > 0;) {
        const size_t chunk = left < kCopyBlock ? static_cast<size_t>(left) : kCopyBlock;
        result = read_bytes(walk, buffer, chunk) && storage_file_write(out, buffer, chunk) == chunk;
        left -= chunk;
    }
    free(buffer);
    if (!result) {
        storage_file_free(out);
        return false;
    }
    walk->held = out;
    vexo_string_set_str(walk->held_path, path);
    return true;
}

bool is_regular_file(char type) {
    // v7 marks regular files with NUL; '7' (contiguous) is a regular file everywhere.
    return type == MTAR_TREG || type == '\0' || type == '7';
}

// Entries the card cannot hold but whose absence loses nothing: links to elsewhere,
// devices and FIFOs, and any other type without data. A hard link (whose contents are
// another entry's) or any other type with data is a file the card would miss.
bool is_harmless_to_skip(const Entry* entry) {
    return entry->type != MTAR_TLNK && entry->size == 0;
}

// One entry; false stops the walk. The entry's data is read here or skipped by the caller.
bool archive_extract_foreach_cb(const TarArchiveDirectoryOpParams* params, Walk* walk, Entry* entry) {
    TarArchive* archive = params->archive;
    const bool is_dir = entry->type == MTAR_TDIR;
    if (archive->unpack_cb && !archive->unpack_cb(entry->name, is_dir, archive->unpack_cb_context)) {
        VEXO_LOG_W(kTag, "filter: skipping entry \"%s\"", entry->name);
        return true;
    }
    if (!is_dir && !is_regular_file(entry->type)) {
        if (is_harmless_to_skip(entry)) {
            VEXO_LOG_W(kTag, "not extracting unsupported type \"%s\"", entry->name);
            return true;
        }
        VEXO_LOG_E(kTag, "cannot install \"%s\": type '%c' with %llu bytes", entry->name, entry->type,
                   static_cast<unsigned long long>(entry->size));
        return false;
    }
    const char* refusal = name_refusal(entry->name);
    if (refusal) {
        VEXO_LOG_E(kTag, "refusing entry \"%s\": %s", entry->name, refusal);
        return false;
    }
    VexoString* path = vexo_string_alloc();
    bool result = true;
    if (is_dir) {
        if (strcmp(entry->name, "/") != 0 && strcmp(entry->name, "") != 0 && strcmp(entry->name, ".") != 0) {
            path_concat(params->work_dir, entry->name, path);
            result = storage_simply_mkdir(archive->storage, vexo_string_get_cstr(path));
        }
    } else {
        VEXO_LOG_D(kTag, "Extracting %llu bytes to '%s'", static_cast<unsigned long long>(entry->size), entry->name);
        VexoString* name = vexo_string_alloc_set_str(entry->name);
        if (params->converter) params->converter(name);
        refusal = vexo_string_empty(name) ? "no name" : name_refusal(vexo_string_get_cstr(name));
        if (refusal) {
            VEXO_LOG_E(kTag, "refusing entry \"%s\": %s", vexo_string_get_cstr(name), refusal);
            result = false;
        } else {
            path_concat(params->work_dir, vexo_string_get_cstr(name), path);
            result = archive_extract_current_file(walk, vexo_string_get_cstr(path), entry->size);
            if (!result) VEXO_LOG_E(kTag, "Extracting \"%s\" failed", entry->name);
        }
        vexo_string_free(name);
    }
    if (is_dir && !result) VEXO_LOG_E(kTag, "Extracting \"%s\" failed", entry->name);
    vexo_string_free(path);
    return result;
}

// The next header and what metadata records before it said. False ends the walk: `end`
// tells whether at the end-of-archive record.
bool next_entry(Walk* walk, Entry* entry, Override* next, bool* end) {
    memset(next, 0, sizeof(*next));
    for (;;) {
        const uint64_t header_at = walk->position;
        if (!read_bytes(walk, walk->block, kBlock)) {
            VEXO_LOG_E(kTag, "Archive ends without its end record (at %llu)", static_cast<unsigned long long>(header_at));
            return false;
        }
        const HeaderResult header = parse_header(walk->block, entry);
        if (header == HeaderResult::End) {
            *end = !next->has_name && !next->has_size;
            if (!*end) VEXO_LOG_E(kTag, "Archive ends after a record for an entry that is missing");
            return false;
        }
        uint64_t data_end = 0;
        if (header == HeaderResult::Bad || !next_header(walk->position, entry->size, &data_end)) {
            VEXO_LOG_E(kTag, "Bad header at %llu", static_cast<unsigned long long>(header_at));
            return false;
        }
        if (!is_metadata(entry->type)) break;
        if (!read_metadata(walk, entry, next)) return false;
        if (!seek_to(walk, data_end)) {
            VEXO_LOG_E(kTag, "Archive ends inside a record at %llu", static_cast<unsigned long long>(header_at));
            return false;
        }
    }
    if (next->has_name) memcpy(entry->name, next->name, sizeof entry->name);
    if (next->has_size) entry->size = next->size;
    if (next->has_name && next->name_is_utf8 && !next->binary_names) {
        const CardNameResult converted = card_name_from_utf8(entry->name);
        if (converted != CardNameOk) {
            VEXO_LOG_E(kTag, "refusing entry \"%s\": %s", entry->name,
                       converted == CardNameNotUtf8 ? "a pax name that is not UTF-8"
                                                    : "a name the card cannot hold (its code page lacks a character)");
            return false;
        }
    }
    drop_leading_dots(entry->name);
    return true;
}

bool walk(const TarArchiveDirectoryOpParams* params) {
    TarArchive* archive = params->archive;
    if (mtar_rewind(&archive->tar) != MTAR_ESUCCESS) return false;
    Walk walk = {archive, 0, static_cast<uint8_t*>(malloc(kBlock)), nullptr, vexo_string_alloc()};
    Entry* entry = static_cast<Entry*>(malloc(sizeof(Entry)));
    Override* next = static_cast<Override*>(malloc(sizeof(Override)));
    bool end = false;
    while (next_entry(&walk, entry, next, &end)) {
        const uint64_t data_at = walk.position;
        uint64_t data_end = 0;
        // A pax size may reach further than the header's did.
        if (!next_header(data_at, entry->size, &data_end)) {
            VEXO_LOG_E(kTag, "Entry \"%s\" reaches past the end of what an archive can hold", entry->name);
            break;
        }
        if (!archive_extract_foreach_cb(params, &walk, entry)) break;
        if (!seek_to(&walk, data_end)) {
            VEXO_LOG_E(kTag, "Archive ends inside \"%s\"", entry->name);
            break;
        }
    }
    if (!release_held(&walk)) end = false;
    vexo_string_free(walk.held_path);
    free(next);
    free(entry);
    free(walk.block);
    return end;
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
