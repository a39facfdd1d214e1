/*
 * handleAssert gathers an assertion failure into an AssertInfo holding the local time, expression,
 * location and stack trace. It then runs its handlers in order: first a file dump into the working
 * directory's logs folder, then ExceptionAssertHandler, which throws TavikAssertException to the
 * caller. The dump is best effort: it is skipped when no working directory is usable or the file
 * cannot be opened. Each dump truncates the previous one.
 */
#include "murel_assert.h"

#include <execinfo.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <vector>

#include "murel_config_repository.h"
#include "murel_logger.h"

namespace MUREL {
namespace COMMON {

namespace {

// Uses localtime_r, the reentrant form, so concurrent assertions never share localtime's static
// struct. The text reads year-month-day-hour.minute.second.
std::string currentLocalDate() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    std::ostringstream stream;
    stream << std::put_time(&local, "%Y-%m-%d-%H.%M.%S");
    return stream.str();
}

constexpr size_t kMaxStackFrames = 100;
// Leaves out the tracer itself and the assertion machinery above the asserting code.
constexpr size_t kSkippedStackFrames = 3;

}  // namespace

std::string AssertInfo::getMessage() const {
    return "Assertion failed: " + expression + "\n" + "File: " + file + "\n" + "Line: " + line + "\n" +
           "Function: " + function + "\n\n" + "Stack trace:\n" + stackTrace + "\n\n" + "Date: " + date + "\n";
}

void FileDumpAssertHandler::handleAssert(const AssertInfo& info) {
    const std::filesystem::path workingDirectory = ConfigRepository::getInstance().getWorkingPath();
    if (workingDirectory.empty()) {
        return;
    }
    const std::filesystem::path dumpFolder = workingDirectory / "logs";
    const std::filesystem::file_status status = std::filesystem::status(dumpFolder);
    // Only a missing folder is created. A creation failure is logged at level 4, and the open
    // below then decides whether anything is written.
    if (status.type() == std::filesystem::file_type::not_found ||
        status.type() == std::filesystem::file_type::none) {
        try {
            std::filesystem::create_directories(dumpFolder);
        } catch (const std::exception& e) {
            getLogger()->log(4, "Failed to create dump directory: {}", e.what());
        }
    }
    std::ofstream dump(dumpFolder / "tavik-assert-dump.txt", std::ios::out);
    if (!dump) {
        return;
    }
    dump << info.getMessage();
}

void ExceptionAssertHandler::handleAssert(const AssertInfo& info) { throw TavikAssertException(info); }

StackBacktracer::StackBacktracer(size_t maxFrames, size_t framesToSkip)
    : maxFrames(maxFrames), framesToSkip(framesToSkip) {}

std::string StackBacktracer::getStackTrace() const {
    if (maxFrames == 0) {
        return std::string();
    }
    std::vector<void*> frames(maxFrames, nullptr);
    const int captured = backtrace(frames.data(), static_cast<int>(maxFrames));
    if (captured <= 0) {
        return std::string();
    }
    // backtrace filled at most maxFrames slots; backtrace_symbols returns one malloc'd block
    // holding every string, hence the single free.
    char** symbols = backtrace_symbols(frames.data(), captured);
    if (symbols == nullptr) {
        return std::string();
    }
    std::string text;
    // When no more than framesToSkip frames were captured, the loop adds nothing and the trace is
    // empty.
    for (size_t i = framesToSkip; i < static_cast<size_t>(captured); ++i) {
        text += symbols[i];
        text += "\n";
    }
    std::free(symbols);
    return text;
}

void handleAssert(const std::string& expression, const char* file, size_t line, const char* function) {
    AssertInfo info;
    info.date = currentLocalDate();
    info.expression = expression;
    // A null file or function becomes an empty string, since std::string cannot be built from a
    // null pointer.
    info.file = file != nullptr ? file : "";
    info.line = std::to_string(line);
    info.function = function != nullptr ? function : "";
    info.stackTrace = StackBacktracer(kMaxStackFrames, kSkippedStackFrames).getStackTrace();

    std::vector<std::unique_ptr<AssertHandler>> handlers;
    handlers.push_back(std::make_unique<FileDumpAssertHandler>());
    handlers.push_back(std::make_unique<ExceptionAssertHandler>());
    for (const auto& handler : handlers) {
        handler->handleAssert(info);
    }
    // Unreachable while the exception handler is in the list; kept so that the
    // function can never fall off its end.
    throw TavikAssertException(info);
}

}  // namespace COMMON
}  // namespace MUREL
