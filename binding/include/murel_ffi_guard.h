#pragma once

// The barrier of every exported function: nothing thrown inside the library crosses the
// foreign interface; it ends in the call status instead.

#include <cstring>
#include <exception>
#include <string>

#include "murel_assert.h"
#include "murel_binding_log.h"
#include "murel_ffi.h"
#include "murel_ffi_wire.h"

namespace plugins_murel {
namespace ffi {

// Message of a caught fault that carries no text of its own.
constexpr const char* kUnknownFault = "Unexpected fault inside the library";

// The message as a new buffer; an empty one when even that cannot be allocated, as the
// code alone still tells the host that the call failed. Returned from inside the try
// for the reason given at guarded() below.
inline FfiBuffer message_buffer(const std::string& message) noexcept {
    try {
        return buffer_from(message.data(), message.size());
    } catch (...) {
        return FfiBuffer{0, 0, nullptr};
    }
}

// Code 2 with message as UTF-8 bytes.
inline void set_unexpected(FfiCallStatus* status, const std::string& message) {
    const FfiBuffer text = message_buffer(message);
    status->code = FFI_CALL_UNEXPECTED_ERROR;
    status->error_buf = text;
}

// Where a call's error text goes: the host's status, or a scratch one whose text is
// dropped when the call ends, for a host that passes no status.
class StatusTarget {
public:
    explicit StatusTarget(FfiCallStatus* status) : host(status) {}
    ~StatusTarget() {
        if (host == nullptr) {
            free_buffer(scratch.error_buf);
        }
    }
    StatusTarget(const StatusTarget&) = delete;
    StatusTarget& operator=(const StatusTarget&) = delete;

    FfiCallStatus* get() { return host != nullptr ? host : &scratch; }

private:
    FfiCallStatus* host;
    FfiCallStatus scratch{FFI_CALL_SUCCESS, FfiBuffer{0, 0, nullptr}};
};

// Runs body(status) and turns anything it throws into a code-2 status. A failed
// internal check (TavikAssertException, no std::exception) is named with its file and
// line, in the status and in an error record of the binding's log. A host that passes
// no status still gets the work done; the error text is then dropped.
//
// The result is returned from inside the try and onFailure from each catch, never
// pre-set and then assigned: GCC builds body's value of a trivially copyable type (an
// FfiBuffer) straight into the destination of the assignment, so a body that throws
// would leave the pre-set value half overwritten, and the host would get garbage.
template <typename R, typename Body>
R guarded(FfiCallStatus* status, R onFailure, Body&& body) noexcept {
    StatusTarget target(status);
    try {
        return body(target.get());
    } catch (const MUREL::COMMON::TavikAssertException& e) {
        std::string message;
        try {
            const MUREL::COMMON::AssertInfo& info = e.getInfo();
            message = "Assertion failed: " + info.expression + " (" + info.file + ":" + info.line + ")";
            log::record(log::Level::Error, "plugins_murel::ffi", message);
        } catch (...) {
        }
        set_unexpected(target.get(), message.empty() ? std::string(kUnknownFault) : message);
        return onFailure;
    } catch (const std::exception& e) {
        set_unexpected(target.get(), e.what());
        return onFailure;
    } catch (...) {
        set_unexpected(target.get(), kUnknownFault);
        return onFailure;
    }
}

}  // namespace ffi
}  // namespace plugins_murel
