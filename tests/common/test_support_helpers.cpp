/*
 * Implements the test helpers. TempDir makes a unique directory with mkdtemp and deletes its tree
 * when destroyed. LogCapture routes a logger's messages into a mutex-guarded list until its
 * destructor detaches the callback and switches logging off. readFile returns a file's whole text.
 */
#include "test_support.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace murel_test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "murel-common-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX suffix in place, so the string's own buffer is passed in and
    // afterwards holds the created path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(dir, ignored);
}

LogCapture::LogCapture(std::shared_ptr<Murel::ILogger> logger, Murel::LogLevel threshold)
    : logger(std::move(logger)) {
    this->logger->setCallback([this](const std::string& message, Murel::LogLevel level) {
        std::lock_guard<std::mutex> lock(mutex);
        captured.emplace_back(message, level);
    });
    this->logger->setLogLevel(threshold);
}

LogCapture::~LogCapture() {
    logger->setCallback(Murel::LogCallback());
    logger->setLogLevel(Murel::kLogLevelOff);
}

std::vector<std::pair<std::string, Murel::LogLevel>> LogCapture::messages() const {
    std::lock_guard<std::mutex> lock(mutex);
    return captured;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace murel_test
