/*
 * Checks the assertion path: handleAssert builds an AssertInfo record, throws it in a
 * TavikAssertException, and writes its message to a dump file once a working directory is set.
 * Helpers catch that record and check its line count and date format. Tests share the process-wide
 * ConfigRepository, so the first test must run before any other test sets the directory. Later
 * tests point the repository at temporary folders to check how the dump file is replaced, how
 * non-ASCII folders are handled, and how a blocked folder is survived.
 */
#include "murel_assert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "murel_config_repository.h"
#include "test_support.h"

namespace {

using namespace MUREL::COMMON;

// handleAssert must always throw. If it returns, the test fails and an empty record is given back
// so that callers can go on.
AssertInfo catchAssert(const std::string& expression, size_t line) {
    try {
        handleAssert(expression, "src/x/murel_thing.cpp", line, "doThing");
    } catch (const TavikAssertException& e) {
        return e.getInfo();
    }
    ADD_FAILURE() << "handleAssert returned";
    return {};
}

// Counts newline characters, which is the number of complete lines in a text that ends in a
// newline.
size_t countLines(const std::string& text) {
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

// "%Y-%m-%d-%H.%M.%S", for example 2024-03-05-09.07.31.
bool looksLikeDate(const std::string& date) {
    const std::string pattern = "dddd-dd-dd-dd.dd.dd";
    if (date.size() != pattern.size()) {
        return false;
    }
    for (size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = date[i] >= '0' && date[i] <= '9';
        // Every 'd' in the pattern needs a digit, and every other character must match the pattern
        // exactly.
        if (pattern[i] == 'd' ? !digit : date[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

// Runs first in the file so that, in a whole-program run, the process-wide
// repository has not been given a working directory yet.
TEST(HandleAssertTest, WithoutWorkingDirectoryThrowsFullRecord) {
    if (!ConfigRepository::getInstance().getWorkingDirectory().empty()) {
        GTEST_SKIP() << "working directory already set in this process";
    }
    // 2^40 = 1099511627776 does not fit in 32 bits, so the expected text shows the line is kept at
    // full size_t width.
    const size_t line = static_cast<size_t>(1) << 40;
    const AssertInfo info = catchAssert("Window size must be greater than 1", line);
    EXPECT_EQ(info.expression, "Window size must be greater than 1");
    EXPECT_EQ(info.file, "src/x/murel_thing.cpp");
    EXPECT_EQ(info.line, "1099511627776");
    EXPECT_EQ(info.function, "doThing");
    EXPECT_TRUE(looksLikeDate(info.date)) << info.date;
    // The trace is capped at 97 lines and, when present, ends in a newline.
    EXPECT_LE(countLines(info.stackTrace), 97u);
    if (!info.stackTrace.empty()) {
        EXPECT_EQ(info.stackTrace.back(), '\n');
    }
}

TEST(HandleAssertTest, MacroAssertsOnlyWhenConditionFails) {
    EXPECT_NO_THROW(MUREL_ASSERT(1 + 1 == 2, "arithmetic"));
    try {
        MUREL_ASSERT(1 + 1 == 3, "Invalid postProcessedForEnergyCalc size");
        FAIL() << "no assertion";
    } catch (const TavikAssertException& e) {
        EXPECT_EQ(e.getInfo().expression, "Invalid postProcessedForEnergyCalc size");
        // The macro records the file as its repository path without extension, and the function as
        // gtest's TestBody.
        EXPECT_EQ(e.getInfo().file, "tests/common/assert_test");
        EXPECT_EQ(e.getInfo().function, "TestBody");
    }
}

TEST(AssertInfoTest, MessageLayout) {
    // The fields are given in the order expression, file, line, function, stack trace and date.
    // The message puts two blank lines after the stack trace before the date line.
    AssertInfo info{"e", "f", "7", "fn", "s1\ns2\n", "2024-03-05-09.07.31"};
    EXPECT_EQ(info.getMessage(),
              "Assertion failed: e\nFile: f\nLine: 7\nFunction: fn\n\nStack trace:\ns1\ns2\n\n\n"
              "Date: 2024-03-05-09.07.31\n");
}

TEST(StackBacktracerTest, SkipsInnermostFramesAndBoundsLength) {
    // The second argument drops that many innermost frames, so the line count falls by exactly 3.
    // The first argument caps the number of lines.
    const std::string all = StackBacktracer(100, 0).getStackTrace();
    const std::string skipped = StackBacktracer(100, 3).getStackTrace();
    ASSERT_GT(countLines(all), 3u);
    EXPECT_EQ(countLines(skipped), countLines(all) - 3);
    EXPECT_EQ(countLines(StackBacktracer(5, 0).getStackTrace()), 5u);
    // A skip count larger than the frame limit leaves nothing, and a limit of 0 gives an empty
    // trace.
    EXPECT_EQ(StackBacktracer(2, 3).getStackTrace(), "");
    EXPECT_EQ(StackBacktracer(0, 0).getStackTrace(), "");
}

TEST(HandleAssertTest, DumpFileHoldsOnlyLatestAssertion) {
    murel_test::TempDir temp;
    ConfigRepository::getInstance().setWorkingDirectory(temp.path().wstring());
    // The repository appends TAVIK to the given folder, and the dump goes into its logs subfolder.
    const std::filesystem::path dump = temp.path() / "TAVIK" / "logs" / "tavik-assert-dump.txt";

    const AssertInfo first = catchAssert("first condition", 10);
    ASSERT_TRUE(std::filesystem::exists(dump));
    EXPECT_EQ(murel_test::readFile(dump), first.getMessage());

    const AssertInfo second = catchAssert("second condition", 20);
    const std::string text = murel_test::readFile(dump);
    // Each assertion rewrites the dump file, so only the newest record is left.
    EXPECT_EQ(text, second.getMessage());
    EXPECT_EQ(text.find("first condition"), std::string::npos);
}

// The process runs in the C locale, which cannot encode "é" as a narrow
// path: the dump must still be written and the assertion must stay a
// TavikAssertException rather than a file-system error.
TEST(HandleAssertTest, NonAsciiWorkingDirectoryStillDumps) {
    murel_test::TempDir temp;
    ConfigRepository::getInstance().setWorkingDirectory(temp.path().wstring() + L"/caf\u00e9");
    const std::filesystem::path dump = temp.path() / "caf\xc3\xa9" / "TAVIK" / "logs" / "tavik-assert-dump.txt";

    const AssertInfo info = catchAssert("non-ASCII folder", 30);
    ASSERT_TRUE(std::filesystem::exists(dump));
    EXPECT_EQ(murel_test::readFile(dump), info.getMessage());
    // The repository hands back the wide path it was given, with /TAVIK appended.
    EXPECT_EQ(ConfigRepository::getInstance().getWorkingDirectory(),
              temp.path().wstring() + L"/caf\u00e9/TAVIK");
}

TEST(HandleAssertTest, BlockedDumpFolderStillThrowsAndRecovers) {
    murel_test::TempDir temp;
    ConfigRepository::getInstance().setWorkingDirectory(temp.path().wstring());
    const std::filesystem::path logs = temp.path() / "TAVIK" / "logs";
    // A regular file where the "logs" folder belongs: the dump cannot be opened.
    std::filesystem::create_directories(logs.parent_path());
    { std::ofstream blocker(logs); }

    murel_test::LogCapture capture(getLogger(), 0);
    EXPECT_EQ(catchAssert("still thrown", 5).expression, "still thrown");
    EXPECT_TRUE(std::filesystem::is_regular_file(logs));
    // A dump that cannot be written is neither thrown nor logged, and the assertion itself still
    // reaches the caller.
    EXPECT_TRUE(capture.messages().empty());

    // Once the obstacle is gone the folder is made again on the next assertion.
    std::filesystem::remove(logs);
    catchAssert("again", 6);
    EXPECT_NE(murel_test::readFile(logs / "tavik-assert-dump.txt").find("Assertion failed: again\n"),
              std::string::npos);
}

}  // namespace
