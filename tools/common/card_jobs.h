// What kestrum-card does on the simulated board, through the image's own storage
// service. The jobs run on the board's thread: no exceptions; a failure leaves its
// message in the JobOutcome. Card paths are in the service's form (code page 850, as
// card_path_from_utf8 gives them); messages show them as UTF-8.
#ifndef KESTRUM_TOOLS_COMMON_CARD_JOBS_H
#define KESTRUM_TOOLS_COMMON_CARD_JOBS_H

#include <string>

#include "applications/services/storage/storage.h"
#include "tools/common/host_output.h"
#include "tools/common/put_plan.h"

namespace kestrum::card {

struct JobOutcome {
  bool ok = true;
  std::string message;     // why it failed
  bool board_log = false;  // the board's log may explain it (the card failed, not the host)
};

// Partitions and formats the whole card.
void job_make(Storage* storage, JobOutcome* outcome);
// Folders are made, or kept when they exist. A file is written under a temporary name
// in its folder and renamed to its own name once complete, so a file it replaces stays
// as it was until then. When a step fails, what this put created is removed again.
void job_put(Storage* storage, const PutPlan& plan, JobOutcome* outcome);
void job_get(Storage* storage, const std::string& card, HostOutput& output, JobOutcome* outcome);
// One line per entry, in name order: name (with "/" for a folder), a tab, the size in
// bytes.
void job_ls(Storage* storage, const std::string& card, std::string* listing, JobOutcome* outcome);
// Everything below the card folder, in path order: a line per folder ("path/") and per
// file ("path<tab>size<tab>MD5"), paths relative to the folder.
void job_sums(Storage* storage, const std::string& card, std::string* listing, JobOutcome* outcome);

}  // namespace kestrum::card

#endif
