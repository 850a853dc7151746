#include "tools/common/put_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tools/common/card_path.h"
#include "tools/common/cp850.h"

namespace kestrum::card {
namespace {

// The image grows in host blocks: a file's data, and a block for its directory entry.
constexpr uint64_t kHostBlock = 4096;
// FatFs fills a new folder's first cluster with zeros: up to 128 KiB on the cards the
// format makes.
constexpr uint64_t kFolderGrowth = (128 << 10) + kHostBlock;
// Allocation bitmap and directory sectors touched for the first time.
constexpr uint64_t kSlack = 1 << 20;

[[noreturn]] void cannot_read(const std::string& path, int error) {
  throw std::runtime_error("cannot read " + quoted(path) + ": " + std::strerror(error));
}

std::string kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out = real;
  std::free(real);
  return out;
}

class Planner {
 public:
  explicit Planner(const std::function<void(const std::string&)>& warn) : warn_(warn) {}

  void add_file(const std::string& host, const std::string& card, uint64_t size) {
    // Opened once now, so that a file that cannot be read stops the put before it
    // starts; without blocking, should a FIFO have taken the file's place.
    const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) cannot_read(host, errno);
    ::close(fd);
    plan_.steps.push_back({false, host, card, size});
    plan_.image_growth += (size + kHostBlock - 1) / kHostBlock * kHostBlock + kHostBlock;
  }

  void add_folder(const std::string& host, const std::string& card, const std::string& root) {
    plan_.steps.push_back({true, {}, card, 0});
    plan_.image_growth += kFolderGrowth;
    for (const std::string& name : names_in(host)) {
      const std::string path = host + "/" + name;
      const std::string problem = card_name_problem(name);
      if (!problem.empty()) {
        throw std::runtime_error("cannot put " + quoted(path) + ": names on the card cannot hold " + problem);
      }
      const std::string card_path = card + "/" + *cp850_from_utf8(name);
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) cannot_read(path, errno);
      if (S_ISDIR(info.st_mode)) {
        add_folder(path, card_path, root);
      } else if (S_ISREG(info.st_mode)) {
        add_file(path, card_path, static_cast<uint64_t>(info.st_size));
      } else if (S_ISLNK(info.st_mode)) {
        add_link(path, card_path, root);
      } else {
        skip(path, kind_of(info.st_mode));
      }
    }
  }

  PutPlan take() { return std::move(plan_); }

 private:
  // A link inside the folder: its file is copied; a link to a folder is not followed
  // (the folder is copied where it is, and a link back up would never end).
  void add_link(const std::string& path, const std::string& card, const std::string& root) {
    const std::string target = real_path(path);
    struct stat info {};
    if (target.empty() || ::stat(target.c_str(), &info) != 0) return skip(path, "a link that leads nowhere");
    if (target != root && target.rfind(root + "/", 0) != 0) return skip(path, "a link out of the folder");
    if (S_ISDIR(info.st_mode)) return skip(path, "a link to a folder");
    if (!S_ISREG(info.st_mode)) return skip(path, "a link to " + kind_of(info.st_mode));
    add_file(target, card, static_cast<uint64_t>(info.st_size));
  }

  void skip(const std::string& path, const std::string& why) { warn_("skipped " + quoted(path) + ": " + why); }

  static std::vector<std::string> names_in(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) cannot_read(folder, errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) cannot_read(folder, error);
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::function<void(const std::string&)>& warn_;
  PutPlan plan_;
};

}  // namespace

PutPlan put_plan(const std::string& host, const std::string& card,
                 const std::function<void(const std::string&)>& warn) {
  if (host.empty()) throw std::runtime_error("no host path given (an empty path)");
  const std::string card_path = card_path_from_utf8(card);
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) cannot_read(host, errno);
  Planner planner(warn);
  if (S_ISDIR(info.st_mode)) {
    planner.add_folder(host, card_path, real_path(host));
  } else if (S_ISREG(info.st_mode)) {
    if (card_path_is_top(card_path)) {
      throw std::runtime_error("card path " + quoted(card) + " is a volume's top folder: name the file, e.g. " +
                               (card_path == "/" ? std::string("/ext") : card) + "/NAME");
    }
    planner.add_file(host, card_path, static_cast<uint64_t>(info.st_size));
  } else {
    throw std::runtime_error(quoted(host) + " is " + kind_of(info.st_mode) + ": put copies files and folders");
  }
  PutPlan plan = planner.take();
  plan.image_growth += kSlack;
  return plan;
}

}  // namespace kestrum::card
