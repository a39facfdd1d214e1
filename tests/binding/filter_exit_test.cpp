#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "murel_models.h"

// A host that exits while its threads are inside process() (exit_in_flight_child.cpp):
// the process-wide state those calls read (weights, runtimes, parsed containers, the
// engine, loggers) must still be there while exit() runs the static destructors.

extern char** environ;

namespace {

// How the child ended, when not with status 0.
std::string failureOf(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + strsignal(WTERMSIG(status));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return "";
}

}  // namespace

TEST(FilterExit, CallsInFlightSurviveTheProcessExiting) {
    if (plugins_murel::models::MUREL_OVRA_PRO_V1().size < 4096 ||
        plugins_murel::models::MUREL_OVRA_TEL_V2().size < 4096) {
        GTEST_SKIP() << "built-in containers are placeholders";
    }
    // A fault at exit depends on where each thread is when the destructors run: one run
    // in a few hit it before, so twenty runs must all end cleanly.
    constexpr int kRuns = 20;
    std::vector<std::string> failures;
    for (int run = 0; run < kRuns; ++run) {
        char* const argv[] = {const_cast<char*>(MUREL_EXIT_IN_FLIGHT_CHILD), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, MUREL_EXIT_IN_FLIGHT_CHILD, nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string failure = failureOf(status);
        if (!failure.empty()) {
            failures.push_back("run " + std::to_string(run) + ": " + failure);
        }
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
}
