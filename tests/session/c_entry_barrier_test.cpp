/*
 * Checks that entryBarrier returns the body's result when nothing is thrown, and otherwise one of
 * two given codes with exactly one level-4 line. A std::exception gives the first code and "Error:
 * " with its message. Any other throw gives the second code with "Unknown error". An assertion
 * record gives the second code with its expression, file and line. LoggedLines captures every
 * message with its level for one case's scope.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "murel_assert.h"
#include "murel_c_entry_barrier.h"
#include "murel_logger.h"

// The barrier that every C entry point runs its body in, driven with each kind of fault.

namespace {

struct LoggedLines {
    LoggedLines() {
        auto logger = Murel::AudioSdk::getLogger();
        logger->setCallback([this](const std::string& message, Murel::LogLevel level) {
            lines.push_back(std::to_string(level) + " " + message);
        });
        logger->setLogLevel(0);
    }
    ~LoggedLines() {
        Murel::AudioSdk::getLogger()->setCallback(nullptr);
        Murel::AudioSdk::getLogger()->setLogLevel(6);
    }
    std::vector<std::string> lines;
};

// failCheck sets this so the test knows which line the logged location must name.
int checkLine = 0;

void failCheck() {
    // __LINE__ + 1 is the line of the assertion below, so these two lines must stay adjacent.
    checkLine = __LINE__ + 1;
    MUREL_ASSERT(1 + 1 == 3, "Invalid output size");
}

}  // namespace

TEST(CEntryBarrier, EveryFaultBecomesItsCodeAndOneLine) {
    MUREL::COMMON::AssertInfo info;
    info.expression = "frame.size() == 2 * step";
    info.file = "src/frame_processors/nc/src/murel_nc_maincleaner";
    info.line = "275";

    const struct {
        const char* what;
        std::function<int()> body;
        int code;
        std::string line;
    } cases[] = {
        {"no fault", [] { return 0; }, 0, ""},
        {"std::exception", []() -> int { throw std::invalid_argument("Nc::create: Model info is empty!"); }, 2,
         "4 murelX: Error: Nc::create: Model info is empty!"},
        {"other exception", []() -> int { throw 42; }, 1, "4 murelX: Unknown error"},
        {"assertion record", [&]() -> int { throw MUREL::COMMON::TavikAssertException(info); }, 1,
         "4 murelX: Assertion failed: frame.size() == 2 * step "
         "(src/frame_processors/nc/src/murel_nc_maincleaner:275)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case, so each case sees only its own lines; its destructor
        // silences the logger again.
        LoggedLines log;
        EXPECT_EQ(Murel::AudioSdk::entryBarrier("murelX", 2, 1, c.body), c.code);
        EXPECT_EQ(log.lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }

    // A real failed check: its text, this file and the line of the check.
    LoggedLines log;
    // With a uint64_t result both failure codes are 0, so a failed check turns creation into a
    // zero handle.
    const uint64_t handle = Murel::AudioSdk::entryBarrier("murelCreateNcInt16", uint64_t{0}, uint64_t{0},
                                                          []() -> uint64_t {
                                                              failCheck();
                                                              return 1;
                                                          });
    EXPECT_EQ(handle, 0u);
    ASSERT_EQ(log.lines.size(), 1u);
    const std::string& line = log.lines.front();
    // rfind at position 0 only matches at the start, so this checks the line begins with the
    // prefix.
    EXPECT_EQ(line.rfind("4 murelCreateNcInt16: Assertion failed: Invalid output size (", 0), 0u) << line;
    EXPECT_NE(line.find("c_entry_barrier_test"), std::string::npos) << line;
    EXPECT_NE(line.find(":" + std::to_string(checkLine) + ")"), std::string::npos) << line;
}
