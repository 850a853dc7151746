// A service table of zero rows: start-up announces no services and completes.
#include <gtest/gtest.h>

#include "startup/kestrum.h"
#include "startup/tests/startup_log.h"

namespace {

TEST(StartupEmptyTable, StartsNothingAndCompletes) {
    const SimResult result = startup_test::boot();
    EXPECT_EQ(result.outcome, SimOutcome::Idle);
    const auto lines = startup_test::lines_of(result.console);
    ASSERT_GE(lines.size(), 2u) << result.console;
    EXPECT_EQ(lines[lines.size() - 2], "[I][SvcStartup] Starting 0 services");
    EXPECT_EQ(lines.back(), "[I][Kestrum] Startup complete");
}

}  // namespace

extern "C" {
const KestrumInternalApplication KESTRUM_SERVICES[] = {{}};
const size_t KESTRUM_SERVICES_COUNT = 0;
}
