#pragma once

// The one exit of every C entry point: whatever the body throws becomes a result (a
// code or a zero handle) and one line at level 4 on the session logger, named after the
// entry point. Kept in a header of its own so that its tests can drive it with faults
// that no real session produces on demand.

#include <exception>

#include "murel_assert.h"
#include "murel_logger.h"

namespace Murel {
namespace AudioSdk {

constexpr Murel::LogLevel kEntryPointErrorLevel = 4;

// Logging runs inside the catch clauses, so it must not throw out of an entry point
// itself (for example on memory exhaustion); a line that cannot be logged is dropped.
template <typename... Args>
void logEntryPointError(const char* format, const Args&... args) noexcept {
    try {
        getLogger()->log(kEntryPointErrorLevel, format, args...);
    } catch (...) {
    }
}

// Runs body() and returns its result. A std::exception gives stdFailure and the line
// "<name>: Error: <what>"; anything else gives otherFailure and "<name>: Unknown error",
// except a failed internal check (TavikAssertException, which is no std::exception),
// whose line names the check and where it sits so that the host's log has something
// to go on.
template <typename R, typename Body>
R entryBarrier(const char* name, R stdFailure, R otherFailure, Body&& body) noexcept {
    try {
        return body();
    } catch (const MUREL::COMMON::TavikAssertException& e) {
        const MUREL::COMMON::AssertInfo& info = e.getInfo();
        logEntryPointError("{}: Assertion failed: {} ({}:{})", name, info.expression, info.file, info.line);
    } catch (const std::exception& e) {
        logEntryPointError("{}: Error: {}", name, e.what());
        return stdFailure;
    } catch (...) {
        logEntryPointError("{}: Unknown error", name);
    }
    return otherFailure;
}

}  // namespace AudioSdk
}  // namespace Murel
