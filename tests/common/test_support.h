#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "murel_logger.h"

namespace murel_test {

// A fresh directory under the system temp folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return dir; }

private:
    std::filesystem::path dir;
};

// Captures what a logger delivers; restores the logger to silence on destruction.
class LogCapture {
public:
    LogCapture(std::shared_ptr<Murel::ILogger> logger, Murel::LogLevel threshold);
    ~LogCapture();
    std::vector<std::pair<std::string, Murel::LogLevel>> messages() const;

private:
    std::shared_ptr<Murel::ILogger> logger;
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, Murel::LogLevel>> captured;
};

std::string readFile(const std::filesystem::path& file);

}  // namespace murel_test
