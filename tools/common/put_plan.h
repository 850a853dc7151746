// What `kestrum-card put` will do, worked out on the host before the board starts: the
// folders to make and the files to copy, every card name checked, every file opened
// once. So a typo, an unreadable file or a name the card cannot hold stops the put
// before anything on the card changes.
#ifndef KESTRUM_TOOLS_COMMON_PUT_PLAN_H
#define KESTRUM_TOOLS_COMMON_PUT_PLAN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrum::card {

struct PutStep {
  bool folder = false;
  std::string host;  // the host file to copy (files only)
  std::string card;  // the card path, code page 850
  uint64_t size = 0;
};

struct PutPlan {
  std::vector<PutStep> steps;  // each folder before what is in it
  // What the card image may grow by on the host's disk, at most.
  uint64_t image_growth = 0;
};

// The plan for copying `host` (a file, or a folder and everything in it) to `card`
// (UTF-8). In a folder, entries go in name order; links are followed only to files
// inside the folder; links to folders or out of it, FIFOs, devices and sockets are
// skipped, each with a line to `warn`. Throws std::runtime_error with a message for
// what stops the put as a whole.
PutPlan put_plan(const std::string& host, const std::string& card,
                 const std::function<void(const std::string&)>& warn);

}  // namespace kestrum::card

#endif
