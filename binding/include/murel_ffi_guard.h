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

// Code 2 with message as UTF-8 bytes.
inline void set_unexpected(FfiCallStatus* status, const std::string& message) {
    FfiBuffer text{0, 0, nullptr};
    try {
        text = buffer_from(message.data(), message.size());
    } catch (...) {
        // Out of memory: the code alone still tells the host that the call failed.
    }
    status->code = FFI_CALL_UNEXPECTED_ERROR;
    status->error_buf = text;
}

// Runs body(status) and turns anything it throws into a code-2 status. A failed
// internal check (TavikAssertException, no std::exception) is named with its file and
// line, in the status and in an error record of the binding's log. A host that passes
// no status still gets the work done; the error text is then dropped.
template <typename R, typename Body>
R guarded(FfiCallStatus* status, R onFailure, Body&& body) noexcept {
    FfiCallStatus scratch{FFI_CALL_SUCCESS, FfiBuffer{0, 0, nullptr}};
    FfiCallStatus* target = status != nullptr ? status : &scratch;
    R result = onFailure;
    try {
        result = body(target);
    } catch (const MUREL::COMMON::TavikAssertException& e) {
        std::string message;
        try {
            const MUREL::COMMON::AssertInfo& info = e.getInfo();
            message = "Assertion failed: " + info.expression + " (" + info.file + ":" + info.line + ")";
            log::record(log::Level::Error, "plugins_murel::ffi", message);
        } catch (...) {
        }
        set_unexpected(target, message.empty() ? std::string(kUnknownFault) : message);
    } catch (const std::exception& e) {
        set_unexpected(target, e.what());
    } catch (...) {
        set_unexpected(target, kUnknownFault);
    }
    if (status == nullptr) {
        free_buffer(scratch.error_buf);
    }
    return result;
}

}  // namespace ffi
}  // namespace plugins_murel
