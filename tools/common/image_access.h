// A card-image file as the host tools use it: one tool at a time (an flock held while
// the tool runs), writes refused up front when the host could not take them, and a
// clear end when a write into the image fails anyway.
#ifndef KESTRUM_TOOLS_COMMON_IMAGE_ACCESS_H
#define KESTRUM_TOOLS_COMMON_IMAGE_ACCESS_H

#include <cstdint>
#include <functional>
#include <string>

namespace kestrum::tools {

enum class ImageUse {
  Read,    // shared lock: readers may run side by side
  Write,   // exclusive lock
  Create,  // exclusive lock; the file is made when missing
};

class CardImage {
 public:
  // Opens `path` and takes its lock without waiting. Throws std::runtime_error with a
  // message for a missing file, a folder, or an image another tool is using.
  CardImage(std::string path, ImageUse use);
  ~CardImage();
  CardImage(const CardImage&) = delete;
  CardImage& operator=(const CardImage&) = delete;

  const std::string& path() const { return path_; }
  // The file did not exist before (ImageUse::Create).
  bool created() const { return created_; }
  // Throws (with a message) when writing the image could fail for a reason known now:
  // a file-size limit (ulimit -f) below `image_size`, or less free space on the host's
  // disk than the `new_bytes` the writes may need (capped by the image's holes: writes
  // into blocks the file already has need no space).
  void check_room(uint64_t image_size, uint64_t new_bytes) const;

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
};

// A write into the image happens inside the board's SD card model, on one of the
// board's own threads; when it fails, the model's exception ends there in
// std::terminate. This turns that end (or any other uncaught exception) into a message,
// "<tool>: <what> (<reason>)", then the line `cleanup` returns (if any), and exit
// status 1. It also ignores SIGXFSZ, so a file-size limit fails the write instead of
// killing the tool without a word.
void image_write_failure_handler_install(const std::string& tool, std::function<std::string()> cleanup);

}  // namespace kestrum::tools

#endif
