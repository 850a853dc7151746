/*
 * Carries out the host tools' card commands against the board's storage service. The commands
 * format the card, put host files on it, get one card file, list a folder, and list sizes and MD5
 * sums of a whole tree. Each job reports only through its JobOutcome, via fail and fail_card,
 * which also decide whether the board's log would help explain a failure. Putter writes each file
 * under a temporary name beside its target and renames it into place. When a later step fails, it
 * removes again what it created. Put and get move data through one 32 KiB buffer from the board's
 * heap.
 */
#include "tools/common/card_jobs.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/memmgr.h"
#include "tools/common/card_path.h"
#include "tools/common/md5.h"

namespace kestrum::card {
namespace {

// Transfers go in pieces of this size, in a buffer from the board's heap as the
// device's DMA needs it; a sector multiple, so FatFs moves whole sectors.
constexpr size_t kChunk = 32 * 1024;

// The card name as UTF-8 in quotes, for messages.
std::string shown(const std::string& card) { return quoted(card_name_to_utf8(card)); }

// Everything before the last '/', so "/ext/a/b.txt" gives "/ext/a".
std::string folder_of(const std::string& card) { return card.substr(0, card.rfind('/')); }

// Up to the second '/'. The search starts at 1 to skip the leading one, so "/ext/a/b.txt" gives
// "/ext".
std::string volume_of(const std::string& card) { return card.substr(0, card.find('/', 1)); }

std::string error_text(FS_Error error, const std::string& card) {
  switch (error) {
    case FSE_NOT_READY: return "the card's volume is not ready (no card in the slot, or no file system on it)";
    case FSE_NOT_EXIST: return "no such file or folder on the card";
    case FSE_EXIST: return "already exists on the card";
    case FSE_DENIED:
      // rfind with a start of 0 is a prefix test: only paths beginning "/bkp" get the read-only
      // note.
      return card.rfind("/bkp", 0) == 0 ? "access denied: the backup volume is read-only" : "access denied";
    case FSE_INVALID_NAME: return "the card takes no such path (card paths begin with /ext or /bkp)";
    default: return storage_error_get_desc(error);
  }
}

void fail(JobOutcome* outcome, const std::string& message, bool board_log) {
  outcome->ok = false;
  outcome->message = message;
  outcome->board_log = board_log;
}

void fail_card(JobOutcome* outcome, const std::string& card, FS_Error error) {
  // The board's log is asked for except with "not found" and "already exists", which are answers
  // about the user's own path.
  fail(outcome, shown(card) + ": " + error_text(error, card), error != FSE_NOT_EXIST && error != FSE_EXIST);
}

// A buffer from the board's heap for the length of a job.
class Buffer {
 public:
  // The allocation can come back null. run and job_get check it before any card access.
  Buffer() : data_(pvPortMalloc(kChunk)) {}
  ~Buffer() { vPortFree(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  void* data() const { return data_; }

 private:
  void* data_;
};

// Stat result: what is at a card path.
enum class Found { Nothing, File, Folder, Error };

Found look_up(Storage* storage, const std::string& card, FileInfo* info, FS_Error* error) {
  // A volume's top is reported as a folder without a stat call; `info` and `error` are left
  // untouched.
  if (card_path_is_top(card)) return Found::Folder;  // the service does not stat a volume itself
  *error = storage_common_stat(storage, card.c_str(), info);
  // A missing path is Nothing rather than an error, so callers can go on to create it.
  if (*error == FSE_NOT_EXIST) return Found::Nothing;
  if (*error != FSE_OK) return Found::Error;
  return file_info_is_dir(info) ? Found::Folder : Found::File;
}

class Putter {
 public:
  Putter(Storage* storage, JobOutcome* outcome) : storage_(storage), outcome_(outcome) {}

  void run(const PutPlan& plan) {
    // Checked before the first step, so a heap shortage changes nothing on the card.
    if (buffer_.data() == nullptr) return fail(outcome_, "the board is out of memory", true);
    for (const PutStep& step : plan.steps) {
      // The first failing step stops the plan, and what earlier steps created is removed.
      if (!(step.folder ? make_folder(step.card) : copy_file(step))) {
        roll_back();
        return;
      }
    }
  }

 private:
  bool make_folder(const std::string& card) {
    FileInfo info{};
    FS_Error error = FSE_OK;
    switch (look_up(storage_, card, &info, &error)) {
      case Found::Folder: return true;
      // A file where a folder is needed is the user's error, so no board log is asked for.
      case Found::File: return failed(shown(card) + " is a file on the card, not a folder", false);
      case Found::Error: return failed_card(card, error);
      case Found::Nothing: break;
    }
    error = storage_common_mkdir(storage_, card.c_str());
    if (error != FSE_OK) return failed_card(card, error);
    // Only folders this put created are recorded, so rollback never removes one that already
    // existed.
    created_.push_back(card);
    return true;
  }

  bool copy_file(const PutStep& step) {
    FileInfo info{};
    FS_Error error = FSE_OK;
    const Found found = look_up(storage_, step.card, &info, &error);
    if (found == Found::Folder) return failed(shown(step.card) + " is a folder on the card; name the file", false);
    if (found == Found::Error) return failed_card(step.card, error);
    // O_NONBLOCK keeps the open from waiting on a FIFO before fstat can refuse anything that is
    // not a regular file.
    const int fd = ::open(step.host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed_host(step.host, errno);
    struct stat host_info {};
    if (::fstat(fd, &host_info) != 0 || !S_ISREG(host_info.st_mode)) {
      ::close(fd);
      return failed(quoted(step.host) + " is no longer a regular file", false);
    }
    ::fcntl(fd, F_SETFL, 0);
    const std::string temporary = temporary_for(step.card);
    // Writing to a temporary first keeps an existing card file intact when the copy fails partway.
    const bool written = write_file(fd, step, temporary);
    ::close(fd);
    if (!written) {
      storage_common_remove(storage_, temporary.c_str());
      return false;
    }
    // The old file is removed only once the new content is complete. If the removal fails, the
    // temporary goes and the old file stays.
    if (found == Found::File && (error = storage_common_remove(storage_, step.card.c_str())) != FSE_OK) {
      storage_common_remove(storage_, temporary.c_str());
      return failed_card(step.card, error);
    }
    error = storage_common_rename(storage_, temporary.c_str(), step.card.c_str());
    if (error != FSE_OK) {
      // Here the old file is already gone, so the temporary is kept and the message names it as
      // holding the new content.
      return failed(shown(step.card) + ": " + error_text(error, step.card) + "; its new content is in " +
                        shown(temporary),
                    true);
    }
    // A replaced file is not recorded, so rollback does not delete a path the user already had.
    if (found == Found::Nothing) created_.push_back(step.card);
    return true;
  }

  // A name beside `card` that nothing on the card has, so that no file of the user's
  // (one put a moment ago, say) is written over.
  std::string temporary_for(const std::string& card) {
    // Tries ".kestrum-put.tmp", then ".kestrum-put-1.tmp", ".kestrum-put-2.tmp" and so on. A name
    // equal to the target, compared without case as FAT names are, is skipped.
    for (int n = 0;; ++n) {
      const std::string name =
          folder_of(card) + (n == 0 ? std::string("/.kestrum-put.tmp") : "/.kestrum-put-" + std::to_string(n) + ".tmp");
      if (strcasecmp(name.c_str(), card.c_str()) == 0) continue;
      // Any stat failure counts as a free name.
      if (storage_common_stat(storage_, name.c_str(), nullptr) != FSE_OK) return name;
    }
  }

  // The host file into `temporary` on the card, chunk by chunk.
  bool write_file(int fd, const PutStep& step, const std::string& temporary) {
    File* file = storage_file_alloc(storage_);
    bool ok = storage_file_open(file, temporary.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if (!ok) {
      const FS_Error error = storage_file_get_error(file);
      // "Not found" while creating means the target's folder is missing, so the message names that
      // folder.
      ok = error == FSE_NOT_EXIST ? failed("no folder " + shown(folder_of(step.card)) + " on the card", false)
                                  : failed_card(step.card, error);
    }
    while (ok) {
      const ssize_t got = ::read(fd, buffer_.data(), kChunk);
      // An interrupted read is retried rather than reported.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ok = failed_host(step.host, errno);
      // Zero is end of file. A negative count also stops here, after failed_host has recorded it.
      if (got <= 0) break;
      const size_t size = static_cast<size_t>(got);
      if (storage_file_write(file, buffer_.data(), size) != size) {
        // FatFs reports a full volume as a short write without an error.
        const FS_Error error = storage_file_get_error(file);
        ok = error == FSE_OK ? failed(shown(step.card) + ": no space left on " + shown(volume_of(step.card)), false)
                             : failed_card(step.card, error);
      }
    }
    // A failed close is reported only when nothing failed before it, so the first message is kept.
    if (storage_file_is_open(file) && !storage_file_close(file) && ok) {
      ok = failed_card(step.card, storage_file_get_error(file));
    }
    storage_file_free(file);
    return ok;
  }

  void roll_back() {
    // Removes in reverse order of creation, so a folder's content goes before the folder.
    for (auto path = created_.rbegin(); path != created_.rend(); ++path) storage_common_remove(storage_, path->c_str());
    if (!created_.empty()) outcome_->message += "; what this put had made is removed again";
  }

  bool failed(const std::string& message, bool board_log) {
    fail(outcome_, message, board_log);
    return false;
  }
  bool failed_card(const std::string& card, FS_Error error) {
    fail_card(outcome_, card, error);
    return false;
  }
  bool failed_host(const std::string& host, int error) {
    return failed("cannot read " + quoted(host) + ": " + std::strerror(error), false);
  }

  Storage* storage_;
  JobOutcome* outcome_;
  Buffer buffer_;
  std::vector<std::string> created_;
};

}  // namespace

void job_make(Storage* storage, JobOutcome* outcome) {
  const FS_Error error = storage_sd_make_filesystem(storage, "/");
  if (error != FSE_OK) {
    // Any failure here asks for the board's log.
    fail(outcome, std::string("partitioning and formatting failed: ") + storage_error_get_desc(error), true);
  }
}

void job_put(Storage* storage, const PutPlan& plan, JobOutcome* outcome) { Putter(storage, outcome).run(plan); }

void job_get(Storage* storage, const std::string& card, HostOutput& output, JobOutcome* outcome) {
  FileInfo info{};
  FS_Error error = FSE_OK;
  const Found found = look_up(storage, card, &info, &error);
  if (found == Found::Folder) return fail(outcome, shown(card) + " is a folder; get copies one file", false);
  // Nothing and Error both go to fail_card. For Nothing, `error` already holds FSE_NOT_EXIST from
  // look_up.
  if (found != Found::File) return fail_card(outcome, card, error);
  Buffer buffer;
  if (buffer.data() == nullptr) return fail(outcome, "the board is out of memory", true);
  File* file = storage_file_alloc(storage);
  if (!storage_file_open(file, card.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
    fail_card(outcome, card, storage_file_get_error(file));
  } else {
    std::string host_error;
    // Stops at the first failure, since fail clears `ok`. A 70000-byte file moves as 32768, 32768
    // and 4464 bytes.
    for (uint64_t left = storage_file_size(file); left > 0 && outcome->ok;) {
      const size_t want = left < kChunk ? static_cast<size_t>(left) : kChunk;
      const size_t got = storage_file_read(file, buffer.data(), want);
      if (got != want) {
        const FS_Error read_error = storage_file_get_error(file);
        // A short read with no error recorded is reported as an internal error.
        fail_card(outcome, card, read_error == FSE_OK ? FS_Error{FSE_INTERNAL} : read_error);
      } else if (!output.write(buffer.data(), got, &host_error)) {
        fail(outcome, host_error, false);
      }
      left -= got;
    }
  }
  storage_file_free(file);
  std::string host_error;
  // The host output is committed only when every chunk was read and written.
  if (outcome->ok && !output.commit(&host_error)) fail(outcome, host_error, false);
}

void job_ls(Storage* storage, const std::string& card, std::string* listing, JobOutcome* outcome) {
  File* dir = storage_file_alloc(storage);
  if (storage_dir_open(dir, card.c_str())) {
    FileInfo info{};
    char name[256];
    std::vector<std::string> lines;
    while (storage_dir_read(dir, &info, name, sizeof name)) {
      const std::string kind = file_info_is_dir(&info) ? "/" : "";
      // Folders get a trailing '/', then a tab and the size.
      lines.push_back(card_name_to_utf8(name) + kind + "\t" + std::to_string(info.size) + "\n");
    }
    // In name order: the order of the entries in a folder says nothing to a reader (a
    // replaced file takes a new place).
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) *listing += line;
    // The end of a folder reads as "no such file"; anything else broke off the listing.
    const FS_Error error = storage_file_get_error(dir);
    if (error != FSE_NOT_EXIST) fail_card(outcome, card, error);
  } else {
    const FS_Error error = storage_file_get_error(dir);
    FileInfo info{};
    // Opening a file as a folder fails, so a stat call tells the user it is a file and gives its
    // size.
    if (storage_common_stat(storage, card.c_str(), &info) == FSE_OK && !file_info_is_dir(&info)) {
      fail(outcome, shown(card) + " is a file (" + std::to_string(info.size) + " bytes), not a folder", false);
    } else {
      fail_card(outcome, card, error);
    }
  }
  storage_file_free(dir);
}

namespace {

// The MD5 of a card file, read in pieces; false when it cannot be read through.
bool file_md5(Storage* storage, const std::string& path, std::string* digest, FS_Error* error) {
  File* file = storage_file_alloc(storage);
  bool ok = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
  if (ok) {
    kestrum::pack::Md5 md5;
    std::vector<uint8_t> buffer(16384);
    for (;;) {
      // Reads until a short read. A file whose size is a multiple of 16384 ends with a zero-byte
      // read.
      const size_t got = storage_file_read(file, buffer.data(), buffer.size());
      md5.update(buffer.data(), got);
      if (got < buffer.size()) break;
    }
    // The digest is filled in even when an error was recorded, but the result is then false.
    ok = storage_file_get_error(file) == FSE_OK;
    *digest = kestrum::pack::md5_hex(md5.digest());
  }
  *error = storage_file_get_error(file);
  if (storage_file_is_open(file)) storage_file_close(file);
  storage_file_free(file);
  return ok;
}

void sums_below(Storage* storage, const std::string& card, const std::string& relative,
                std::vector<std::string>* lines, JobOutcome* outcome) {
  // An empty `relative` means the top folder, `card` itself.
  const std::string folder = relative.empty() ? card : card + "/" + relative;
  File* dir = storage_file_alloc(storage);
  std::vector<std::pair<std::string, bool>> entries;
  if (storage_dir_open(dir, folder.c_str())) {
    FileInfo info{};
    char name[256];
    while (storage_dir_read(dir, &info, name, sizeof name)) entries.emplace_back(name, file_info_is_dir(&info));
    const FS_Error error = storage_file_get_error(dir);
    if (error != FSE_NOT_EXIST) fail_card(outcome, folder, error);
  } else {
    fail_card(outcome, folder, storage_file_get_error(dir));
  }
  storage_file_free(dir);
  for (const auto& [name, is_dir] : entries) {
    // Returns at the first failure, including one from a nested call.
    if (!outcome->ok) return;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    if (is_dir) {
      lines->push_back(card_name_to_utf8(path) + "/\n");
      sums_below(storage, card, path, lines, outcome);
      continue;
    }
    FileInfo info{};
    std::string digest;
    // The size comes from stat, and the digest from reading the file through.
    FS_Error error = storage_common_stat(storage, (card + "/" + path).c_str(), &info);
    if (error != FSE_OK || !file_md5(storage, card + "/" + path, &digest, &error)) {
      fail_card(outcome, card + "/" + path, error);
      return;
    }
    lines->push_back(card_name_to_utf8(path) + "\t" + std::to_string(info.size) + "\t" + digest + "\n");
  }
}

}  // namespace

void job_sums(Storage* storage, const std::string& card, std::string* listing, JobOutcome* outcome) {
  std::vector<std::string> lines;
  sums_below(storage, card, "", &lines, outcome);
  // Sorting the flat lines puts each folder's line right before its content, since "fonts/" is a
  // prefix of "fonts/small.bin\t…".
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) *listing += line;
}

}  // namespace kestrum::card
