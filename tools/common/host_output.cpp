/*
 * Opens the destination of a get. A device or FIFO is opened for writing where it is, while
 * anything else is written through a temporary made by mkostemp in the destination's folder. write
 * loops until every byte is out, and commit flushes, closes and renames the temporary over the
 * target. The destructor deletes a temporary that was never committed. An empty temporary_ marks
 * the in-place case throughout.
 */
#include "tools/common/host_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tools/common/card_path.h"

namespace kestrum::card {
namespace {

// A bare name lives in the current folder and "/x" lives in "/"; "out/a.bin" gives "out".
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// umask can only be read by setting it, so it is restored at once; with umask 022 a new file gets
// 0644.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

HostOutput::HostOutput(std::string path) : path_(std::move(path)) {
  const auto refuse = [&](const std::string& why) {
    return std::runtime_error("cannot write " + quoted(path_) + ": " + why);
  };
  if (path_.empty()) throw std::runtime_error("no host file given (an empty path)");
  struct stat info {};
  const bool exists = ::stat(path_.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) throw refuse("it is a folder; name the file to write");
  // Existing non-regular files are opened without O_CREAT or O_TRUNC and written as they stand.
  if (exists && !S_ISREG(info.st_mode)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw refuse(std::strerror(errno));
    return;
  }
  const std::string folder = folder_of(path_);
  struct stat folder_info {};
  if (::stat(folder.c_str(), &folder_info) != 0) throw refuse("no folder " + quoted(folder));
  std::string pattern = folder + "/.kestrum-get-XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) throw refuse(std::strerror(errno));
  temporary_ = pattern;
  // mkstemp makes the file private; the finished file gets the mode of the file it
  // replaces, or a new file's.
  ::fchmod(fd_, exists ? (info.st_mode & 07777) : new_file_mode());
}

HostOutput::~HostOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool HostOutput::fail(std::string* error, int code) {
  *error = "cannot write " + quoted(path_) + ": " + std::strerror(code);
  return false;
}

bool HostOutput::write(const void* data, size_t size, std::string* error) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd_, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as a full disk, since retrying it could loop forever.
    if (done <= 0) return fail(error, done < 0 ? errno : ENOSPC);
    bytes += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

bool HostOutput::commit(std::string* error) {
  // A full disk may only show at fsync or close.
  if (!temporary_.empty() && ::fsync(fd_) != 0) return fail(error, errno);
  const int closed = ::close(fd_);
  // fd_ is cleared before the result is checked so the destructor never closes it a second time.
  fd_ = -1;
  if (closed != 0) return fail(error, errno);
  if (temporary_.empty()) return true;
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return fail(error, errno);
  // Clearing the name after the rename keeps the destructor from unlinking the finished file.
  temporary_.clear();
  return true;
}

}  // namespace kestrum::card
