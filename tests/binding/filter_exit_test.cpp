#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "murel_models.h"
#include "support/child_runs.h"

// A host that exits while its threads are inside process() (exit_in_flight_child.cpp):
// the process-wide state those calls read (weights, runtimes, parsed containers, the
// engine, loggers) must still be there while exit() runs the static destructors.

TEST(FilterExit, CallsInFlightSurviveTheProcessExiting) {
    if (plugins_murel::models::MUREL_OVRA_PRO_V1().size < 4096 ||
        plugins_murel::models::MUREL_OVRA_TEL_V2().size < 4096) {
        GTEST_SKIP() << "built-in containers are placeholders";
    }
    // A fault at exit depends on where each thread is when the destructors run: one run
    // in a few hit it before, so twenty runs must all end cleanly.
    EXPECT_EQ(murel_test::failedRuns(MUREL_EXIT_IN_FLIGHT_CHILD, 20), std::vector<std::string>{});
}
