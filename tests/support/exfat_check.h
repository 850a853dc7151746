// fsck.exfat's verdict on one exFAT volume (a partition copied out into a file).
// exfatprogs' fsck.exfat -n exits 0 even after listing errors ("ERROR: /: unknown entry
// type 0xc1"), and a tool that could not start or a partition that is not exFAT at all
// must not pass as clean either: clean means it ran, exited 0, said ": clean." and listed
// no error.
#pragma once

#include <string>

namespace kestrum::test {

// "" when the volume is clean, else why not: the exit status and what the tool said.
std::string exfat_problems(const std::string& partition);

}  // namespace kestrum::test
