// Arbitrary bytes as a tar archive, plain and in the compressed container, through the
// whole walk: it must end (true or false) without touching memory it does not own and
// without creating anything outside the destination.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/toolbox/tar/tar_archive.h"
#include "tests/fuzz/memory_storage.h"

namespace {

void unpack(const std::string& archive, TarOpenMode mode) {
    memory_storage_reset("/ext/a.tar", archive);
    Storage* storage = reinterpret_cast<Storage*>(1);  // the memory volume ignores it
    TarArchive* tar = tar_archive_alloc(storage);
    if (tar_archive_open(tar, "/ext/a.tar", mode)) {
        tar_archive_unpack_to(tar, "/ext/out", nullptr);
        tar_archive_get_read_progress(tar, nullptr, nullptr);
    }
    tar_archive_free(tar);
}

// The same bytes with every header's checksum made right, so that mutations reach
// the names, types and sizes instead of dying at the checksum.
std::string with_checksums(std::string bytes) {
    for (size_t at = 0; at + 512 <= bytes.size();) {
        char* header = bytes.data() + at;
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (size_t i = 0; i < 512; ++i) sum += static_cast<uint8_t>(header[i]);
        if (sum == 256) break;  // an all-zero block: the end
        char field[8];
        std::snprintf(field, sizeof field, "%06o", sum & 0777777);
        std::memcpy(header + 148, field, 7);
        const std::string size_field(header + 124, 12);
        const unsigned long size = std::strtoul(size_field.c_str(), nullptr, 8);
        at += 512 + (size + 511) / 512 * 512;
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // A container header in front turns the same bytes into a compressed archive:
    // window and look-ahead come from the input.
    if (size >= 7 && bytes.compare(0, 4, "HSDS") == 0) {
        unpack(bytes, TarOpenModeReadHeatshrink);
    } else {
        unpack(bytes, TarOpenModeRead);
        unpack("HSDS\x01\x08\x04" + bytes, TarOpenModeReadHeatshrink);
        unpack(with_checksums(bytes), TarOpenModeRead);
    }
    return 0;
}
