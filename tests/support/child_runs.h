#pragma once

// Runs a helper program as a child process, again and again, and collects how the runs
// that did not end with status 0 ended. For faults that depend on timing, such as a
// program exiting while its threads are still at work.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace murel_test {

// How a child ended, when not with status 0; empty otherwise.
inline std::string failureOf(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + strsignal(WTERMSIG(status));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return "";
}

// Runs `program` (no arguments, this process's environment) `runs` times, one after
// the other. Each failed run gives one entry: "run N: <how it ended>". A run that has
// not ended after `secondsPerRun` is killed and counts as failed: a fault at exit can
// also leave the child hanging (under AddressSanitizer, a report racing with the leak
// check at exit deadlocks).
inline std::vector<std::string> failedRuns(const char* program, int runs, int secondsPerRun = 120) {
    std::vector<std::string> failures;
    for (int run = 0; run < runs; ++run) {
        const std::string name = "run " + std::to_string(run) + ": ";
        char* const argv[] = {const_cast<char*>(program), nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) {
            failures.push_back(name + "could not start " + program);
            continue;
        }
        int status = 0;
        pid_t ended = 0;
        for (int waited = 0; (ended = waitpid(child, &status, WNOHANG)) == 0; waited += 10) {
            if (waited >= secondsPerRun * 1000) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            usleep(10 * 1000);
        }
        if (ended == 0) {
            failures.push_back(name + "no end after " + std::to_string(secondsPerRun) + " s");
        } else if (ended != child) {
            failures.push_back(name + "lost the child");
        } else if (const std::string failure = failureOf(status); !failure.empty()) {
            failures.push_back(name + failure);
        }
    }
    return failures;
}

}  // namespace murel_test
