/*
 * Runs a program found through PATH, with its standard output and error joined in one pipe. It
 * reads that pipe to end of file, then waits for the exit status. A program that cannot start
 * gives 127 and a message; one that does not exit normally gives 128.
 */
#include "tests/third_party/tool_runner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace kestrum::test {

ToolResult run_tool(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both output streams go to the pipe's write end. The child closes the read end, so only the
  // writers hold the pipe open.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or the read loop below would never see end of file.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return {127, "cannot start " + argv[0]};
  }
  std::string output;
  std::array<char, 4096> chunk;
  ssize_t n;
  while ((n = read(pipe_fds[0], chunk.data(), chunk.size())) > 0) output.append(chunk.data(), n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit status is taken only after the pipe is drained, so a child that fills the pipe is not
  // left blocked.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, output};
}

}  // namespace kestrum::test
