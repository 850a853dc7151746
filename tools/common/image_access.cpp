/*
 * Opens a card image for the tools and guards against failures partway through writing it.
 * CardImage opens or creates the file, insists on a regular file and takes a non-blocking flock,
 * shared for reading and exclusive otherwise, so a second user of the same image is refused at
 * once. check_room refuses up front when the file-size limit or the free disk space would make
 * writes fail. image_write_failure_handler_install routes any exception that escapes through
 * on_terminate, which prints the error and the caller's cleanup note and then exits with status 1.
 */
#include "tools/common/image_access.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "tools/common/card_path.h"

namespace kestrum::tools {
namespace {

// Whole MiB, or KiB below 10 MiB, rounded up.
std::string size_text(uint64_t bytes) {
  // 10 << 20 is 10 MiB; 1500 bytes shows as 2 KiB, and 10 MiB plus one byte shows as 11 MiB.
  if (bytes < (10 << 20)) return std::to_string((bytes + 1023) >> 10) + " KiB";
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw std::runtime_error("card image " + card::quoted(path) + ": " + why);
}

// Bytes of the file that are holes: the first write into each needs new disk space.
uint64_t hole_bytes(int fd, uint64_t size) {
  // Sums the data extents that SEEK_DATA and SEEK_HOLE report, so a 100 MiB file holding 30 MiB of
  // data has 70 MiB of holes.
  uint64_t data = 0;
  for (off_t at = 0;;) {
    const off_t start = ::lseek(fd, at, SEEK_DATA);
    if (start < 0) break;  // ENXIO: no data past `at`
    const off_t end = ::lseek(fd, start, SEEK_HOLE);
    // When the holes cannot be found, the whole file counts as holes, which is the largest
    // possible demand.
    if (end < 0) return size;
    data += static_cast<uint64_t>(end - start);
    at = end;
  }
  return data < size ? size - data : 0;
}

// Set by image_write_failure_handler_install and read by on_terminate, which takes no arguments.
std::string g_tool;
std::function<std::string()> g_cleanup;

[[noreturn]] void on_terminate() {
  // errno is saved first because the rethrow and the printing below may change it.
  const int error = errno;
  std::string what = "stopped by an unexpected error";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
  }
  // The reason of a failed host write, when errno still holds it.
  if (error == ENOSPC || error == EFBIG || error == EDQUOT || error == EIO) {
    what += std::string(" (") + std::strerror(error) + ")";
  }
  std::fprintf(stderr, "%s: %s\n", g_tool.c_str(), what.c_str());
  const std::string note = g_cleanup ? g_cleanup() : std::string();
  if (!note.empty()) std::fprintf(stderr, "%s: %s\n", g_tool.c_str(), note.c_str());
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace

CardImage::CardImage(std::string path, ImageUse use) : path_(std::move(path)) {
  if (path_.empty()) throw std::runtime_error("no card image given (an empty path)");
  const int flags = (use == ImageUse::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  // Create first tries to make a new file exclusively; if that fails, the plain open below takes
  // the existing file and created_ stays false.
  if (use == ImageUse::Create) {
    fd_ = ::open(path_.c_str(), flags | O_CREAT | O_EXCL, 0644);
    created_ = fd_ >= 0;
  }
  if (fd_ < 0) fd_ = ::open(path_.c_str(), flags);
  if (fd_ < 0) refuse(path_, std::strerror(errno));
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_);
    refuse(path_, "not a regular file");
  }
  if (::flock(fd_, (use == ImageUse::Read ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    const int error = errno;
    // Only a file this constructor created is removed, so an existing image is never deleted here.
    if (created_) ::unlink(path_.c_str());
    ::close(fd_);
    if (error == EWOULDBLOCK) {
      refuse(path_, "in use by another kestrum-card or kestrum-sim; try again when it has ended");
    }
    refuse(path_, std::string("cannot lock it: ") + std::strerror(error));
  }
}

CardImage::~CardImage() { ::close(fd_); }

void CardImage::check_room(uint64_t image_size, uint64_t new_bytes) const {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < image_size) {
    refuse(path_, "larger (" + size_text(image_size) + ") than the file-size limit of " + size_text(limit.rlim_cur) +
                      " (ulimit -f): writes into it would fail");
  }
  if (new_bytes == 0) return;
  struct stat info {};
  struct statvfs disk {};
  if (::fstat(fd_, &info) != 0 || ::fstatvfs(fd_, &disk) != 0) return;
  // Only holes can need new blocks, so the need is the smaller of the planned new bytes and the
  // holes. If either stat call fails, the check is skipped.
  const uint64_t needed = std::min(new_bytes, hole_bytes(fd_, static_cast<uint64_t>(info.st_size)));
  // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
  const uint64_t free_bytes = uint64_t{disk.f_bavail} * disk.f_frsize;
  if (needed > free_bytes) {
    refuse(path_, "not enough space on the disk that holds it: this may need up to " + size_text(needed) + ", " +
                      size_text(free_bytes) + " free");
  }
}

void image_write_failure_handler_install(const std::string& tool, std::function<std::string()> cleanup) {
  g_tool = tool;
  g_cleanup = std::move(cleanup);
  // Ignoring SIGXFSZ turns a write past the file-size limit into an EFBIG error instead of a
  // killed process, which on_terminate can then report.
  std::signal(SIGXFSZ, SIG_IGN);
  std::set_terminate(on_terminate);
}

}  // namespace kestrum::tools
