#pragma once

#include <cstddef>
#include <string>

#include "murel_source_file.h"

namespace MUREL {
namespace COMMON {

struct AssertInfo {
    std::string expression;
    std::string file;
    std::string line;
    std::string function;
    std::string stackTrace;
    std::string date;

    // The text written to the assertion dump file.
    std::string getMessage() const;
};

class AssertHandler {
public:
    virtual ~AssertHandler() = default;
    virtual void handleAssert(const AssertInfo& info) = 0;
};

// Writes the record to <working directory>/logs/tavik-assert-dump.txt when a
// working directory is set; the file keeps only the latest assertion.
class FileDumpAssertHandler : public AssertHandler {
public:
    void handleAssert(const AssertInfo& info) override;
};

// Throws TavikAssertException with a copy of the record.
class ExceptionAssertHandler : public AssertHandler {
public:
    void handleAssert(const AssertInfo& info) override;
};

// Deliberately not a std::exception: only catch-all handlers see it.
class TavikAssertException {
public:
    explicit TavikAssertException(const AssertInfo& info) : info(info) {}
    const AssertInfo& getInfo() const { return info; }

private:
    AssertInfo info;
};

class StackBacktracer {
public:
    StackBacktracer(size_t maxFrames, size_t framesToSkip);
    std::string getStackTrace() const;

private:
    size_t maxFrames;
    size_t framesToSkip;
};

// Records the failed invariant, dumps it when a working directory is set and
// throws TavikAssertException; never returns normally.
[[noreturn]] void handleAssert(const std::string& expression, const char* file, size_t line,
                               const char* function);

}  // namespace COMMON
}  // namespace MUREL

// Checks an internal invariant; the record names this source file (see
// MUREL_SOURCE_FILE), this line and the enclosing function.
#define MUREL_ASSERT(condition, messageText) MUREL_ASSERT_AT(condition, messageText, __LINE__)

// The same with a line number given by the caller. An assertion record names a
// source (MUREL_SOURCE_FILE: the file's path without extension) and a line, and
// hosts may match records by them, so the record of an invariant is part of the
// interface. Sites whose record is fixed pass their line as a number here (or
// pass source and line straight to handleAssert), so that it does not move when
// the file is edited: keep those numbers and names as they are. Other sites use
// MUREL_ASSERT and report the line they stand on.
#define MUREL_ASSERT_AT(condition, messageText, line)                                                  \
    do {                                                                                             \
        if (!(condition)) {                                                                          \
            ::MUREL::COMMON::handleAssert((messageText), MUREL_SOURCE_FILE, (line), __func__);       \
        }                                                                                            \
    } while (false)
