/*
 * Runs fsck.exfat without changes on a partition file. It returns an empty string only for a clean
 * verdict, and otherwise a report with the exit status and the tool's output.
 */
#include "tests/support/exfat_check.h"

#include "tools/common/card_image.h"

namespace kestrum::test {

std::string exfat_problems(const std::string& partition) {
  std::string output;
  const int status = card::run_program({"fsck.exfat", "-n", partition}, &output);
  const bool clean = status == 0 && output.find(": clean.") != std::string::npos &&
                     output.find("ERROR") == std::string::npos;
  return clean ? std::string() : "fsck.exfat -n " + partition + " (status " + std::to_string(status) + "):\n" + output;
}

}  // namespace kestrum::test
