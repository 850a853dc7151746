#include "lib/toolbox/update_lib/resources/resource_manifest.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/vexo_log.h"
#include "lib/toolbox/hex.h"
#include "lib/toolbox/path.h"
#include "lib/toolbox/stream/buffered_file_stream.h"
#include "lib/toolbox/strint.h"

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    VexoString* linebuf;
    ResourceManifestEntry entry;
    /* A walk stopped because the card failed: its end is no end of the manifest. */
    bool read_error;
};

namespace {

constexpr const char* kTag = "ResourceManifest";
constexpr const char* kBlanks = " \n\r\t";
// Digest, size and a path the card can hold fit many times over; a longer line is not
// an entry, and is stepped over without being kept, so that it cannot take the heap.
constexpr size_t kMaxLineLength = 1024;
constexpr size_t kDigestChars = RESOURCE_MANIFEST_HASH_SIZE * 2;
constexpr size_t kReadBlock = 64;

enum class LineResult { Entry, Ignored, Stop };

bool card_failed(Stream* stream) {
    return buffered_file_stream_get_error(stream) != FSE_OK;
}

// One line into `line` without its carriage returns; false when nothing was left or
// the card failed (`*failed`). A line longer than kMaxLineLength comes back empty, so
// that it is ignored.
bool read_line(Stream* stream, VexoString* line, bool* failed) {
    vexo_string_reset(line);
    uint8_t block[kReadBlock];
    bool any = false;
    bool too_long = false;
    for (;;) {
        const size_t got = stream_read(stream, block, sizeof block);
        if (got < sizeof block && card_failed(stream)) {
            *failed = true;
            vexo_string_reset(line);
            return false;
        }
        if (got == 0) break;
        any = true;
        const uint8_t* feed = static_cast<const uint8_t*>(memchr(block, '\n', got));
        const size_t used = feed ? static_cast<size_t>(feed - block) : got;
        for (size_t i = 0; i < used && !too_long; ++i) {
            if (block[i] == '\r') continue;
            if (vexo_string_size(line) >= kMaxLineLength) {
                too_long = true;
            } else {
                vexo_string_push_back(line, static_cast<char>(block[i]));
            }
        }
        if (feed) {
            stream_seek(stream, -static_cast<int32_t>(got - used - 1), StreamOffsetFromCurrent);
            break;
        }
    }
    if (too_long) vexo_string_reset(line);
    return any;
}

// A path of a directory or file entry is joined below "/ext": it must be relative,
// must not climb, and must name something below the folder, not the folder itself.
bool resource_path_is_safe(const char* path) {
    if (path[0] == '/' || !path_is_confined(path)) return false;
    for (const char* part = path; *part;) {
        const size_t length = strcspn(part, "/");
        if (length > 0 && !(length == 1 && part[0] == '.')) return true;
        part += length;
        if (*part == '/') ++part;
    }
    return false;
}

LineResult refuse_path(ResourceManifestEntry* entry) {
    VEXO_LOG_E(kTag, "Path outside /ext refused: '%s'", vexo_string_get_cstr(entry->name));
    vexo_string_reset(entry->name);
    entry->type = ResourceManifestEntryTypeUnknown;
    return LineResult::Ignored;
}

// "digest:size:path", the digest already known to be kDigestChars long.
LineResult parse_file_fields(VexoString* rest, ResourceManifestEntry* entry) {
    for (size_t i = 0; i < RESOURCE_MANIFEST_HASH_SIZE; ++i) {
        if (!hex_char_to_uint8(vexo_string_get_char(rest, i * 2), vexo_string_get_char(rest, i * 2 + 1),
                               &entry->hash[i])) {
            break;
        }
    }
    vexo_string_right(rest, kDigestChars + 1);
    const char* text = vexo_string_get_cstr(rest);
    char* end = nullptr;
    uint32_t size = 0;
    if (strint_to_uint32(text, &end, &size, 10) != StrintParseNoError) return LineResult::Stop;
    const size_t colon = vexo_string_search_char(rest, ':', static_cast<size_t>(end - text));
    if (colon == VEXO_STRING_FAILURE) {
        memset(entry->hash, 0, sizeof entry->hash);
        return LineResult::Ignored;  // no path: not a file line
    }
    entry->size = size;
    vexo_string_right(rest, colon + 1);
    vexo_string_set(entry->name, rest);
    entry->type = ResourceManifestEntryTypeFile;
    return LineResult::Entry;
}

LineResult parse_line(VexoString* line, ResourceManifestEntry* entry) {
    vexo_string_reset(entry->name);
    entry->type = ResourceManifestEntryTypeUnknown;
    entry->size = 0;
    memset(entry->hash, 0, sizeof entry->hash);
    vexo_string_trim(line, kBlanks);
    if (vexo_string_empty(line)) return LineResult::Ignored;
    ResourceManifestEntryType type = ResourceManifestEntryTypeUnknown;
    switch (vexo_string_get_char(line, 0)) {
        case 'V':
            type = ResourceManifestEntryTypeVersion;
            break;
        case 'T':
            type = ResourceManifestEntryTypeTimestamp;
            break;
        case 'D':
            type = ResourceManifestEntryTypeDirectory;
            break;
        case 'F':
            type = ResourceManifestEntryTypeFile;
            break;
        default:
            return LineResult::Ignored;
    }
    vexo_string_right(line, vexo_string_size(line) < 2 ? vexo_string_size(line) : 2);
    LineResult result = LineResult::Entry;
    if (type == ResourceManifestEntryTypeFile) {
        if (vexo_string_search_char(line, ':', 0) != kDigestChars) return LineResult::Ignored;
        result = parse_file_fields(line, entry);
    } else {
        vexo_string_set(entry->name, line);
        entry->type = type;
    }
    const bool is_path = type == ResourceManifestEntryTypeDirectory || type == ResourceManifestEntryTypeFile;
    if (result == LineResult::Entry && is_path && !resource_path_is_safe(vexo_string_get_cstr(entry->name))) {
        return refuse_path(entry);
    }
    return result;
}

// Start of the line that holds byte `position` into `*start`; false when the card
// fails on the way. Searched here rather than with the stream's backward search, which
// stops the device when one of its seeks fails: a failing card must end the walk only.
bool line_start(Stream* stream, size_t position, size_t* start) {
    uint8_t block[kReadBlock];
    while (position > 0) {
        const size_t length = position < sizeof block ? position : sizeof block;
        position -= length;
        if (!stream_seek(stream, static_cast<int32_t>(position), StreamOffsetFromStart) ||
            stream_read(stream, block, length) != length) {
            return false;
        }
        for (size_t i = length; i-- > 0;) {
            if (block[i] == '\n') {
                *start = position + i + 1;
                return true;
            }
        }
    }
    *start = 0;
    return true;
}

}  // namespace

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    ResourceManifestReader* reader = static_cast<ResourceManifestReader*>(malloc(sizeof(ResourceManifestReader)));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = vexo_string_alloc();
    reader->entry.name = vexo_string_alloc();
    reader->read_error = false;
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* reader) {
    vexo_check(reader);
    vexo_string_free(reader->linebuf);
    vexo_string_free(reader->entry.name);
    buffered_file_stream_close(reader->stream);
    stream_free(reader->stream);
    free(reader);
}

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename) {
    vexo_check(reader);
    vexo_check(filename);
    reader->read_error = false;
    return buffered_file_stream_open(reader->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    vexo_check(reader);
    while (read_line(reader->stream, reader->linebuf, &reader->read_error)) {
        switch (parse_line(reader->linebuf, &reader->entry)) {
            case LineResult::Entry:
                return &reader->entry;
            case LineResult::Stop:
                return nullptr;
            case LineResult::Ignored:
                break;
        }
    }
    parse_line(reader->linebuf, &reader->entry);  // leaves the entry empty
    return nullptr;
}

// The stream position is the state: it stands after the line of the entry returned
// last (on its last byte when that line ends the file, so that the end of the file
// still means "nothing returned yet"). The walk looks only at lines that begin before
// the boundary, the start of that line, and the boundary moves down with every entry
// returned: no entry comes twice and every walk ends.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    vexo_check(reader);
    Stream* stream = reader->stream;
    const size_t position = stream_tell(stream);
    const size_t size = stream_size(stream);
    size_t boundary = 0;
    bool failed = false;
    if (position >= size) {
        boundary = size;
    } else if (position > 0) {
        failed = !line_start(stream, position - 1, &boundary);
    }
    while (!failed && boundary > 0) {
        size_t start = 0;
        failed = !line_start(stream, boundary - 1, &start) ||
                 !stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
        if (!failed) read_line(stream, reader->linebuf, &failed);
        if (failed) break;
        if (parse_line(reader->linebuf, &reader->entry) == LineResult::Entry) {
            if (stream_tell(stream) >= size) stream_seek(stream, static_cast<int32_t>(size - 1), StreamOffsetFromStart);
            return &reader->entry;
        }
        boundary = start;
    }
    if (failed) reader->read_error = true;
    stream_seek(stream, static_cast<int32_t>(position), StreamOffsetFromStart);
    return nullptr;
}

bool resource_manifest_reader_read_error(const ResourceManifestReader* reader) {
    vexo_check(reader);
    return reader->read_error;
}

bool resource_manifest_rewind(ResourceManifestReader* reader) {
    vexo_check(reader);
    return stream_seek(reader->stream, 0, StreamOffsetFromStart);
}
