// The file API over memory, for the fuzz targets: a volume with "/ext/out" on it, where
// the walks may create folders and files, and nowhere else. Anything created or
// changed outside that folder ends the run as a finding.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "applications/services/storage/storage.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "tests/fuzz/memory_storage.h"

namespace {

struct OpenFile {
    std::string path;
    size_t position = 0;
};

std::map<std::string, std::string> g_files;
std::set<std::string> g_dirs;
std::map<File*, OpenFile> g_open;
constexpr size_t kVolumeLimit = 64 * 1024 * 1024;

std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Below "/ext/out", without a ".." component, a drive or a backslash separator.
void check_confined(const std::string& path) {
    const std::string tail = path + "/";
    if (path.rfind("/ext/out/", 0) != 0 || tail.find("/../") != std::string::npos ||
        path.find('\\') != std::string::npos || path.find(':') != std::string::npos) {
        std::fprintf(stderr, "created outside the destination: %s\n", path.c_str());
        std::abort();
    }
}

}  // namespace

void memory_storage_reset(const std::string& path, const std::string& data) {
    g_files.clear();
    g_dirs = {"/ext", "/ext/out"};
    g_open.clear();
    g_files[path] = data;
}

File* storage_file_alloc(Storage* storage) {
    File* file = static_cast<File*>(std::calloc(1, sizeof(File)));
    file->storage = storage;
    return file;
}

void storage_file_free(File* file) {
    storage_file_close(file);
    std::free(file);
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    file->type = FileTypeOpenFile;
    const std::string name = path;
    if (access_mode & FSAM_WRITE) {
        check_confined(name);  // an attempt is enough: a real volume would resolve the name
        if (!g_dirs.count(parent_of(name))) {
            file->error_id = FSE_NOT_EXIST;
            return false;
        }
        if (open_mode & FSOM_CREATE_ALWAYS) g_files[name].clear();
    } else if (!g_files.count(name)) {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    g_open[file] = {name, 0};
    file->error_id = FSE_OK;
    return true;
}

bool storage_file_close(File* file) {
    file->type = FileTypeClosed;
    return g_open.erase(file) > 0;
}

size_t storage_file_read(File* file, void* buff, size_t to_read) {
    OpenFile& open = g_open.at(file);
    const std::string& data = g_files[open.path];
    const size_t count = open.position < data.size() ? std::min(to_read, data.size() - open.position) : 0;
    std::memcpy(buff, data.data() + open.position, count);
    open.position += count;
    return count;
}

size_t storage_file_write(File* file, const void* buff, size_t to_write) {
    OpenFile& open = g_open.at(file);
    std::string& data = g_files[open.path];
    if (open.position + to_write > kVolumeLimit) return 0;
    if (data.size() < open.position + to_write) data.resize(open.position + to_write);
    std::memcpy(data.data() + open.position, buff, to_write);
    open.position += to_write;
    return to_write;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    OpenFile& open = g_open.at(file);
    const size_t size = g_files[open.path].size();
    open.position = std::min<size_t>(from_start ? offset : open.position + offset, size);
    return true;
}

uint64_t storage_file_tell(File* file) {
    return g_open.at(file).position;
}

uint64_t storage_file_size(File* file) {
    return g_files[g_open.at(file).path].size();
}

bool storage_file_is_open(File* file) {
    return g_open.count(file) > 0;
}

FS_Error storage_file_get_error(File* file) {
    return file->error_id;
}

const char* storage_error_get_desc(FS_Error) {
    return "error";
}

bool storage_file_eof(File* file) {
    const OpenFile& open = g_open.at(file);
    return open.position >= g_files[open.path].size();
}

// As on the card: an empty file only, and no more than the volume holds.
bool storage_file_expand(File* file, uint64_t size) {
    const OpenFile& open = g_open.at(file);
    check_confined(open.path);
    std::string& data = g_files[open.path];
    if (!data.empty() || size > kVolumeLimit) return false;
    data.resize(static_cast<size_t>(size));
    return true;
}

bool storage_file_truncate(File* file) {
    const OpenFile& open = g_open.at(file);
    check_confined(open.path);
    g_files[open.path].resize(open.position);
    return true;
}

FS_Error storage_common_remove(Storage*, const char* path) {
    check_confined(path);
    return g_files.erase(path) > 0 ? FSE_OK : FSE_NOT_EXIST;
}

// Only the stream rewrite asks, and the readers under test never rewrite.
void storage_get_next_filename(Storage*, const char*, const char*, const char*, VexoString*, uint8_t) {
    std::abort();
}

bool storage_simply_mkdir(Storage*, const char* path) {
    const std::string name = path;
    check_confined(name + "/");
    if (!g_dirs.count(parent_of(name))) return false;
    g_dirs.insert(name);
    return true;
}

void vexo_delay_ms(uint32_t) {}

// Formatted and dropped: the arguments are still read, as the real log reads them.
void vexo_log_print_format(VexoLogLevel, const char*, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
}
