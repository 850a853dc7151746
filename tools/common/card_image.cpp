/*
 * Builds and edits SD card images on the host with plain file calls. It makes a sparse blank
 * image, writes an MBR with two exFAT partition entries, and copies a partition's bytes out to a
 * file of their own or back in. The copy skips all-zero 1 MiB chunks, so holes stay sparse.
 * make_with_tools chains these steps: it writes the MBR, formats each partition as a separate file
 * with mkfs.exfat through run_program, and copies the result into place. run_program joins the
 * tool's output streams and adds the system directories to the tool's search path.
 */
#include "tools/common/card_image.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace kestrum::card {
namespace {

constexpr size_t kChunk = 1 << 20;

// Owns one descriptor and closes it on scope exit, so a throw partway through never leaks it. Open
// failures throw with the path, and mode 0644 matters only with O_CREAT.
struct Fd {
  int fd;
  Fd(const std::string& path, int flags) : fd(::open(path.c_str(), flags, 0644)) {
    if (fd < 0) throw std::runtime_error("cannot open " + path);
  }
  ~Fd() { ::close(fd); }
};

void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
// Little-endian, as in the MBR's fields; the top byte is widened first so shifting it by 24 cannot
// overflow int.
uint32_t get32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | uint32_t{at[3]} << 24; }

// Seeking to the end also moves the file offset; the callers use pread and pwrite, which ignore
// it.
uint64_t file_size(int fd) { return static_cast<uint64_t>(::lseek(fd, 0, SEEK_END)); }

// Copies `count` bytes; all-zero chunks are skipped, so holes stay holes.
void copy_range(int from, uint64_t from_offset, int to, uint64_t to_offset, uint64_t count) {
  std::vector<uint8_t> buffer(kChunk);
  for (uint64_t done = 0; done < count;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, count - done));
    // Any short read throws, including one past the end of the source.
    if (::pread(from, buffer.data(), n, static_cast<off_t>(from_offset + done)) != static_cast<ssize_t>(n)) {
      throw std::runtime_error("short read");
    }
    bool zero = true;
    for (size_t i = 0; i < n && zero; ++i) zero = buffer[i] == 0;
    // A skipped chunk keeps the destination's current bytes there. In extract_partition and
    // make_with_tools the destination range is freshly truncated or blank, so those bytes are
    // zeros.
    if (!zero && ::pwrite(to, buffer.data(), n, static_cast<off_t>(to_offset + done)) != static_cast<ssize_t>(n)) {
      throw std::runtime_error("short write");
    }
    done += n;
  }
}

}  // namespace

int run_program(const std::vector<std::string>& argv, std::string* output) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The file-system tools live in the administrator's directories.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  std::string env_path = "PATH=" + path + ":/usr/sbin:/sbin";
  std::vector<char*> env;
  // Passes on every variable except PATH, then adds the extended PATH.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "PATH=", 5) != 0) env.push_back(*e);
  }
  env.push_back(env_path.data());
  env.push_back(nullptr);
  pid_t pid;
  std::string program = argv[0];
  // Only a bare name is resolved here, and only when /usr/bin has no copy. "mkfs.exfat", found in
  // /usr/sbin and absent from /usr/bin, becomes "/usr/sbin/mkfs.exfat"; "tar" in /usr/bin stays
  // bare.
  for (const char* dir : {"/usr/sbin/", "/sbin/"}) {
    if (program.find('/') == std::string::npos && ::access((dir + program).c_str(), X_OK) == 0 &&
        ::access(("/usr/bin/" + program).c_str(), X_OK) != 0) {
      program = dir + program;
      break;
    }
  }
  // posix_spawnp searches the caller's own PATH, not `env`. This is why the sbin names were
  // resolved above; `env` only reaches the child.
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string text;
  if (rc == 0) {
    std::array<char, 4096> chunk;
    ssize_t n;
    while ((n = ::read(fds[0], chunk.data(), chunk.size())) > 0) text.append(chunk.data(), static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // A program that failed to start gets the message instead of output, and 127 is returned without
  // waiting.
  if (output) *output = rc == 0 ? text : "cannot start " + argv[0];
  if (rc != 0) return 127;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void create_blank(const std::string& image, uint64_t sectors) {
  Fd fd(image, O_RDWR | O_CREAT | O_TRUNC);
  // Extending with ftruncate leaves the whole image as a hole that reads as zeros.
  if (::ftruncate(fd.fd, static_cast<off_t>(sectors * kSectorSize)) != 0) throw std::runtime_error("truncate failed");
}

void write_mbr(const std::string& image, uint32_t backup_sectors) {
  Fd fd(image, O_RDWR);
  const uint64_t sectors = file_size(fd.fd) / kSectorSize;
  // Partition 2 needs at least one sector. With the default backup size, the image must be larger
  // than 2048 + 524288 = 526336 sectors.
  if (sectors <= kFirstSector + backup_sectors) throw std::runtime_error("image too small for the partitions");
  std::array<uint8_t, kSectorSize> mbr{};
  // With the defaults on a 1048576-sector image, partition 1 holds sectors 2048 to 526335 (524288
  // sectors), and partition 2 starts at 526336 with 522240 sectors.
  const uint32_t starts[2] = {kFirstSector, kFirstSector + backup_sectors};
  const uint32_t counts[2] = {backup_sectors, static_cast<uint32_t>(sectors - starts[1])};
  for (int i = 0; i < 2; ++i) {
    uint8_t* entry = mbr.data() + 446 + 16 * i;
    entry[1] = 0xFE;  // CHS fields unused: LBA only
    entry[2] = 0xFF;
    entry[3] = 0xFF;
    entry[4] = 0x07;  // exFAT
    entry[5] = 0xFE;
    entry[6] = 0xFF;
    entry[7] = 0xFF;
    put32(entry + 8, starts[i]);
    put32(entry + 12, counts[i]);
  }
  // The MBR boot signature; read_partition refuses images without it.
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  if (::pwrite(fd.fd, mbr.data(), mbr.size(), 0) != static_cast<ssize_t>(mbr.size())) {
    throw std::runtime_error("cannot write the MBR");
  }
}

Partition read_partition(const std::string& image, int index) {
  Fd fd(image, O_RDONLY);
  std::array<uint8_t, kSectorSize> mbr{};
  if (::pread(fd.fd, mbr.data(), mbr.size(), 0) != static_cast<ssize_t>(mbr.size())) {
    throw std::runtime_error("cannot read the MBR");
  }
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) throw std::runtime_error(image + " has no MBR");
  const uint8_t* entry = mbr.data() + 446 + 16 * index;
  // Only the signature is checked; the type, first sector and count come back as stored.
  return Partition{entry[4], get32(entry + 8), get32(entry + 12)};
}

void extract_partition(const std::string& image, int index, const std::string& out) {
  const Partition part = read_partition(image, index);
  Fd from(image, O_RDONLY);
  Fd to(out, O_RDWR | O_CREAT | O_TRUNC);
  const uint64_t bytes = uint64_t{part.count} * kSectorSize;
  // Sizing the output first gives it its full length even when trailing chunks are skipped as
  // zero.
  if (::ftruncate(to.fd, static_cast<off_t>(bytes)) != 0) throw std::runtime_error("truncate failed");
  copy_range(from.fd, uint64_t{part.first} * kSectorSize, to.fd, 0, bytes);
}

void insert_partition(const std::string& image, int index, const std::string& in) {
  const Partition part = read_partition(image, index);
  Fd from(in, O_RDONLY);
  Fd to(image, O_RDWR);
  // Capped at the partition's size, so a larger input cannot spill into the following sectors. A
  // shorter input leaves the rest of the partition as it was.
  const uint64_t bytes = std::min<uint64_t>(file_size(from.fd), uint64_t{part.count} * kSectorSize);
  copy_range(from.fd, 0, to.fd, uint64_t{part.first} * kSectorSize, bytes);
}

void make_with_tools(const std::string& image, uint64_t sectors, const std::string& label) {
  create_blank(image, sectors);
  write_mbr(image);
  for (int index = 0; index < 2; ++index) {
    const std::string part = image + ".part" + std::to_string(index + 1);
    const Partition p = read_partition(image, index);
    // A blank file of exactly the partition's size, so mkfs.exfat fits the file system to it.
    create_blank(part, p.count);
    std::string output;
    const int rc = run_program({"mkfs.exfat", "-L", label, part}, &output);
    if (rc != 0) {
      ::unlink(part.c_str());
      throw std::runtime_error("mkfs.exfat failed: " + output);
    }
    insert_partition(image, index, part);
    ::unlink(part.c_str());
  }
}

}  // namespace kestrum::card
