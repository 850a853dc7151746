// Events of hardware that runs on its own for good (a panel's refresh, a scan), which
// must not keep the board from being idle: the board is idle when every task waits, no
// other event is pending, and none has run for kSimQuietNs (so whatever the last other
// event started, such as a frame waiting for the panel's next refresh, has happened).
#ifndef KESTRUM_PLATFORM_SIM_SIM_BACKGROUND_H
#define KESTRUM_PLATFORM_SIM_SIM_BACKGROUND_H

#include <cstdint>
#include <functional>

#include "platform/sim/sim_time.h"

constexpr uint64_t kSimQuietNs = 50000000;

// Like sim_time_schedule_at; sim_time_cancel forgets it.
SimEventId sim_time_schedule_background_at(uint64_t at_ns, std::function<void()> callback);

// Only background events are pending, and none other has run for kSimQuietNs.
bool sim_time_quiet();

#endif
