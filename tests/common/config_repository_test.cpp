/*
 * Checks how the repository turns a given folder into an absolute working directory ending in
 * TAVIK. That folder is created on disk when set and made again when it is read after being
 * deleted. Each test builds its own ConfigRepositoryImpl, so the process-wide singleton is not
 * touched except in the last test. Unusable folders are logged at level 4 and leave the directory
 * empty, while wide characters that cannot be converted throw.
 */
#include "murel_config_repository.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "murel_logger.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using MUREL::COMMON::ConfigRepository;
using MUREL::COMMON::ConfigRepositoryImpl;

TEST(ConfigRepositoryTest, PathIsAbsoluteWithTavikAndEmptyKeepsPrevious) {
    murel_test::TempDir temp;
    const fs::path expected = temp.path() / "TAVIK";
    struct Case {
        std::wstring given;
        fs::path expected;
    };
    const Case cases[] = {
        {temp.path().wstring(), expected},
        {(temp.path() / "").wstring(), expected},
    };
    for (const Case& c : cases) {
        ConfigRepositoryImpl repository;
        repository.setWorkingDirectory(c.given);
        EXPECT_EQ(fs::path(repository.getWorkingDirectory()), c.expected);
        repository.setWorkingDirectory(L"");
        EXPECT_EQ(fs::path(repository.getWorkingDirectory()), c.expected);
    }
    EXPECT_TRUE(fs::is_directory(expected));
}

TEST(ConfigRepositoryTest, RelativePathIsTakenAgainstCurrentDirectory) {
    murel_test::TempDir temp;
    const fs::path previous = fs::current_path();
    fs::current_path(temp.path());
    ConfigRepositoryImpl repository;
    repository.setWorkingDirectory(L"w/./sub");
    const std::wstring result = repository.getWorkingDirectory();
    // The current directory is restored before the checks, so that a failed expectation does not
    // leave later tests running inside a folder that TempDir removes.
    fs::current_path(previous);
    // Not canonical: the "." stays.
    EXPECT_EQ(fs::path(result), temp.path() / "w" / "." / "sub" / "TAVIK");
    EXPECT_TRUE(fs::is_directory(temp.path() / "w" / "sub" / "TAVIK"));
}

TEST(ConfigRepositoryTest, UnsetRepositoryIsEmptyAndCreatesNothing) {
    ConfigRepositoryImpl repository;
    EXPECT_TRUE(repository.getWorkingDirectory().empty());
    // Setting an empty path on a fresh repository keeps it unset and creates no folder.
    repository.setWorkingDirectory(L"");
    EXPECT_TRUE(repository.getWorkingDirectory().empty());
}

TEST(ConfigRepositoryTest, RemovedDirectoryIsCreatedAgain) {
    murel_test::TempDir temp;
    ConfigRepositoryImpl repository;
    repository.setWorkingDirectory(temp.path().wstring());
    ASSERT_FALSE(repository.getWorkingDirectory().empty());
    fs::remove_all(temp.path() / "TAVIK");
    // Reading the directory after it was removed makes it again on disk.
    EXPECT_EQ(fs::path(repository.getWorkingDirectory()), temp.path() / "TAVIK");
    EXPECT_TRUE(fs::is_directory(temp.path() / "TAVIK"));
}

TEST(ConfigRepositoryTest, NonAsciiPathIsStoredAsUtf8) {
    murel_test::TempDir temp;
    // The process runs in the C locale, where the standard wide-path
    // conversion would fail on these characters.
    const std::wstring given = temp.path().wstring() + L"/\u00e9t\u00e9-\u65e5\u672c-\U0001F3A4";
    ConfigRepositoryImpl repository;
    repository.setWorkingDirectory(given);
    // The wide path is returned exactly as given, with /TAVIK appended, even though the narrow
    // path on disk uses another encoding.
    EXPECT_EQ(repository.getWorkingDirectory(), given + L"/TAVIK");
    const fs::path onDisk = temp.path() / "\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x8E\xA4" / "TAVIK";
    EXPECT_TRUE(fs::is_directory(onDisk));

    ConfigRepositoryImpl invalid;
    // Wide characters that cannot be converted are refused with std::invalid_argument, and the
    // repository stays unset.
    EXPECT_THROW(invalid.setWorkingDirectory(std::wstring(1, static_cast<wchar_t>(0xD800))), std::invalid_argument);
    EXPECT_THROW(invalid.setWorkingDirectory(std::wstring(1, static_cast<wchar_t>(0x110000))), std::invalid_argument);
    EXPECT_TRUE(invalid.getWorkingDirectory().empty());
}

TEST(ConfigRepositoryTest, UnusablePathsAreLoggedAndGiveEmpty) {
    murel_test::TempDir temp;
    murel_test::LogCapture capture(MUREL::COMMON::getLogger(), 0);

    // "TAVIK" exists as a regular file.
    { std::ofstream file(temp.path() / "TAVIK"); }
    ConfigRepositoryImpl notADirectory;
    notADirectory.setWorkingDirectory(temp.path().wstring());
    EXPECT_TRUE(notADirectory.getWorkingDirectory().empty());

    // A parent of the folder is a regular file, so it cannot be created.
    { std::ofstream file(temp.path() / "plain"); }
    ConfigRepositoryImpl blocked;
    blocked.setWorkingDirectory((temp.path() / "plain" / "inner").wstring());
    EXPECT_TRUE(blocked.getWorkingDirectory().empty());

    const auto messages = capture.messages();
    // One message for each failed path, in call order, both at level 4.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first,
              "The given working directory is not a directory: " + (temp.path() / "TAVIK").string());
    EXPECT_EQ(messages[0].second, 4);
    const std::string prefix =
        "Failed to create working directory " + (temp.path() / "plain" / "inner" / "TAVIK").string() + ": ";
    // The text after the prefix is the reason for the failure, so only the prefix is compared,
    // plus a check that a reason follows.
    EXPECT_EQ(messages[1].first.rfind(prefix, 0), 0u) << messages[1].first;
    EXPECT_GT(messages[1].first.size(), prefix.size());
    EXPECT_EQ(messages[1].second, 4);
}

TEST(ConfigRepositoryTest, SingletonIsOneInstance) {
    EXPECT_EQ(&ConfigRepository::getInstance(), &ConfigRepository::getInstance());
}

}  // namespace
