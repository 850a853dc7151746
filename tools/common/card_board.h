// The simulated board for the host tools: boots it with a card image in the slot and
// the storage service running, runs one job against the service on a thread of its
// own, and turns the outcome into the tool's message and exit status.
#ifndef KESTRUM_TOOLS_COMMON_CARD_BOARD_H
#define KESTRUM_TOOLS_COMMON_CARD_BOARD_H

#include <functional>
#include <string>

#include "applications/services/storage/storage.h"
#include "tools/common/card_jobs.h"

namespace kestrum::card {

// Boots the board with the card and runs `job` against its storage service. Without
// `write_through` the card's writes stay in memory: the image is only read. `verbose`
// shows the board's log as it runs. Once per process: the board is not booted twice.
JobOutcome on_board(const std::string& image, bool write_through, bool verbose,
                    std::function<void(Storage*, JobOutcome*)> job);

// 0 for success; otherwise "<tool>: <message>" (after the board's log when it may
// explain the failure and was not shown already), and 1.
int finish(const char* tool, const JobOutcome& outcome, bool verbose);

}  // namespace kestrum::card

#endif
