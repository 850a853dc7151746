/*
 * Helpers for tool tests: run a built tool in a child process and collect its exit status, output
 * and peak memory, mount a private small tmpfs, copy sparse images and check a partition with
 * fsck. run_tool sends standard output and error to mkstemp files, or to a pseudo-terminal whose
 * master the parent reads until the child hangs up. It then waits with wait4 for the status and
 * resource usage, reads the files, and removes them. SmallDisk mounts inside a new mount namespace
 * made in its constructor, and fsck_problems extracts the partition to a side file before checking
 * it.
 */
#include "tools/common/tool_process.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "tests/support/exfat_check.h"
#include "tools/common/card_image.h"

namespace kestrum::test {
namespace {

// Reads until end of file or an error, retrying reads cut short by a signal, and returns
// everything read.
std::string drain(int fd) {
  std::string text;
  std::array<char, 4096> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a terminal's master reads EIO once the child has gone
    text.append(chunk.data(), static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv, const ToolRunOptions& options) {
  // Output goes to files (or a terminal), so the child never waits on a full pipe.
  char out_name[] = "/tmp/kestrum-tool-out-XXXXXX";
  char err_name[] = "/tmp/kestrum-tool-err-XXXXXX";
  // mkstemp makes and opens each file and writes its real name into the array, which is used below
  // to read and remove it.
  const int out_fd = ::mkstemp(out_name);
  const int err_fd = ::mkstemp(err_name);
  int master = -1;
  int slave = -1;
  // The pair is opened before fork so the child inherits the slave end.
  if (options.terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  std::vector<char*> args;
  // The pointers point into argv's strings, which outlive execv; execv needs the list to end with
  // a null pointer.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  // In the child, setsid and TIOCSCTTY make the slave the controlling terminal of a new session
  // before it becomes fds 1 and 2.
  if (pid == 0) {
    if (options.terminal) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
    }
    ::dup2(options.terminal ? slave : out_fd, 1);
    ::dup2(options.terminal ? slave : err_fd, 2);
    // Standard input is /dev/null, so a tool that reads it gets end of file instead of the test's
    // input.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    // The limit is set in the child only, soft and hard alike, before execv, and execv keeps it.
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Status 126 marks a failed setuid and 127 a failed execv, so the test can tell them apart
    // from the tool's own status.
    if (options.user && ::setuid(*options.user) != 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ToolRun run;
  // The parent closes its copy of the slave so that the master reads end (EIO) once the child's
  // side is closed. It drains before wait4, so the child cannot block on a full terminal. In this
  // mode output and errors arrive mixed in `err`.
  if (options.terminal) {
    ::close(slave);
    run.err = drain(master);
    ::close(master);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  // A signal gives 128 plus its number: SIGKILL (9) gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // On Linux ru_maxrss is in KiB.
  run.max_rss_kib = usage.ru_maxrss;
  // The files are read only after the child has ended, so they hold all of its output.
  if (!options.terminal) {
    run.out = read_file(out_name);
    run.err = read_file(err_name);
  }
  ::close(out_fd);
  ::close(err_fd);
  ::unlink(out_name);
  ::unlink(err_name);
  return run;
}

void copy_image(const std::string& from, const std::string& to) {
  std::string output;
  // A nonzero exit from cp throws with the text run_program left in `output`.
  if (card::run_program({"cp", "--sparse=always", from, to}, &output) != 0) throw std::runtime_error(output);
}

// mounted_ is true only when all three steps succeed. Making / recursively private keeps the tmpfs
// mount from spreading out of the new namespace.
SmallDisk::SmallDisk(const std::string& path, size_t kib) : path_(path) {
  // A mount namespace of this process's own (the tools it starts inherit it), so the
  // mount is seen nowhere else and goes when the process does.
  const std::string options = "size=" + std::to_string(kib) + "k";
  mounted_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH unmounts even while something still uses the folder.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

std::string fsck_problems(const std::string& image, int index) {
  // The side file is the image path plus ".fsck", and it is removed once exfat_problems returns.
  const std::string part = image + ".fsck";
  card::extract_partition(image, index, part);
  std::string problems = exfat_problems(part);
  ::unlink(part.c_str());
  return problems;
}

}  // namespace kestrum::test
