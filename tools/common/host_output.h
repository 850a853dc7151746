// The host file `kestrum-card get` writes. A regular file is written beside itself
// under a temporary name and renamed over the old one only when complete, so a get
// that fails leaves the old file as it was and nothing of a new one. A device or a
// FIFO (/dev/stdout, a pipe) is written where it is.
#ifndef KESTRUM_TOOLS_COMMON_HOST_OUTPUT_H
#define KESTRUM_TOOLS_COMMON_HOST_OUTPUT_H

#include <cstddef>
#include <string>

namespace kestrum::card {

class HostOutput {
 public:
  // Throws std::runtime_error with a message when `path` cannot be written: a folder,
  // a folder that does not exist, no permission.
  explicit HostOutput(std::string path);
  // Removes the temporary file of an output that was not committed.
  ~HostOutput();
  HostOutput(const HostOutput&) = delete;
  HostOutput& operator=(const HostOutput&) = delete;

  // These two run on the board's thread: no exceptions, a message in `error` instead.
  bool write(const void* data, size_t size, std::string* error);
  // Puts the complete file in place.
  bool commit(std::string* error);

 private:
  bool fail(std::string* error, int code);

  std::string path_;
  std::string temporary_;  // empty when writing in place
  int fd_ = -1;
};

}  // namespace kestrum::card

#endif
