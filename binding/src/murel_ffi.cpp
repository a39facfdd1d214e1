/*
 * Exposes the filter to a foreign host as C functions: a constructor that returns a handle, clone
 * and free for that handle, and three methods, each also offered in a packed form that reads its
 * arguments from an element array and writes its results into another. Calls that can fail run
 * inside guarded with a status record: argument decoding failures become ArgumentError texts that
 * name the argument, and filter failures are lowered into an error buffer. Each method call
 * consumes one strong reference to the filter, which is released when the call ends. Byte buffers
 * shared with the host are allocated with calloc and grown with realloc.
 */
#include "murel_ffi.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "murel_ffi_arc.h"
#include "murel_ffi_guard.h"
#include "murel_ffi_wire.h"
#include "murel_filter.h"
#include "murel_ovra_filter.h"

using plugins_murel::FilterError;
using plugins_murel::FilterStatus;
using plugins_murel::MurelOvraFilter;
using plugins_murel::NativeInt16BufferMut;
using plugins_murel::ffi::Arc;
using plugins_murel::ffi::LiftError;
using plugins_murel::ffi::guarded;

namespace {

// Returned unchanged by the checksum functions below and repeated in the metadata records, which
// must carry the same numbers.
constexpr uint16_t kChecksumConstructorNew = 19863;
constexpr uint16_t kChecksumMethodProcess = 33918;
constexpr uint16_t kChecksumMethodSetNoiseSuppressionLevel = 55523;
constexpr uint16_t kChecksumMethodCloseSession = 13032;
// Also written as contract_version in the namespace metadata record.
constexpr uint32_t kContractVersion = 30;

constexpr const char* kNullHandle = "Foreign language passed a null object handle";
constexpr const char* kNullPackedArguments = "Foreign language passed a null packed argument array";

// Capacity, length and data pointer are all zero: the buffer that owns nothing.
constexpr FfiBuffer kEmptyBuffer{0, 0, nullptr};

using FilterArc = Arc<MurelOvraFilter>;

// An argument that did not decode; its text names the argument.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <typename Lift>
auto lift_arg(const char* name, Lift&& lift) {
    try {
        return lift();
    } catch (const LiftError& e) {
        throw ArgumentError(std::string("Failed to convert arg '") + name + "':\n" + e.what());
    }
}

// Frees a buffer that the call owns but will not read, when it is valid.
void discard_buffer(const FfiBuffer& buffer) {
    // Valid means either all-empty, or holding data with length within capacity; any other buffer
    // is left alone rather than passed to free_buffer.
    if ((buffer.data == nullptr && buffer.capacity == 0 && buffer.length == 0) ||
        (buffer.data != nullptr && buffer.length <= buffer.capacity)) {
        plugins_murel::ffi::free_buffer(buffer);
    }
}

void set_filter_error(FfiCallStatus* status, const FilterError& error) {
    const FfiBuffer bytes = plugins_murel::ffi::buffer_from(plugins_murel::ffi::lower_filter_error(error));
    // The lowered error bytes travel back in error_buf together with the error code.
    status->code = FFI_CALL_ERROR;
    status->error_buf = bytes;
}

// The strong reference that a method call consumes, released when the call ends.
class ConsumedReference {
public:
    // Takes over the strong reference that the host passed with the call, so it is released at
    // scope exit whether the method returns or throws.
    explicit ConsumedReference(uint64_t h) : handle(h) {}
    ~ConsumedReference() {
        if (handle != 0) {
            FilterArc::release(handle);
        }
    }
    ConsumedReference(const ConsumedReference&) = delete;
    ConsumedReference& operator=(const ConsumedReference&) = delete;

    MurelOvraFilter& object() const {
        // A zero handle is reported as an invalid argument; the destructor then has nothing to
        // release.
        if (handle == 0) {
            throw std::invalid_argument(kNullHandle);
        }
        return FilterArc::get(handle);
    }

private:
    uint64_t handle;
};

void report(FfiCallStatus* status, const FilterStatus& outcome) {
    if (outcome) {
        set_filter_error(status, *outcome);
    }
}

FfiBuffer buffer_at(const FfiPackedElement* elements) {
    // Three consecutive elements hold capacity, length and data address, in that order.
    return FfiBuffer{elements[0], elements[1], reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(elements[2]))};
}

// Code in the first byte of its element only, then the error buffer.
void write_packed_status(FfiPackedElement* results, const FfiCallStatus& status) {
    std::memcpy(&results[0], &status.code, 1);
    // Elements 1 to 3 follow buffer_at's order: capacity, length, then address.
    results[1] = status.error_buf.capacity;
    results[2] = status.error_buf.length;
    results[3] = static_cast<FfiPackedElement>(reinterpret_cast<uintptr_t>(status.error_buf.data));
}

// Whether a packed call has arguments to run with. Without them there is nothing to
// call, but the host still gets a whole status, code 2, rather than reading back
// whatever its result array held before.
bool packed_arguments_present(const FfiPackedElement* args, FfiPackedElement* statusResults) {
    if (args != nullptr) {
        return true;
    }
    FfiCallStatus refused{FFI_CALL_SUCCESS, kEmptyBuffer};
    plugins_murel::ffi::set_unexpected(&refused, kNullPackedArguments);
    write_packed_status(statusResults, refused);
    return false;
}

}  // namespace

extern "C" {

uint64_t plugins_murel_ffi_fn_constructor_murelovrafilter_new(FfiBuffer settings, FfiCallStatus* status) {
    return guarded(status, uint64_t{0}, [&](FfiCallStatus* s) -> uint64_t {
        const auto parsed = lift_arg("settings", [&] { return plugins_murel::ffi::lift_settings(settings); });
        auto filter = plugins_murel::filter::MurelOvraFilter::new_(parsed);
        // A failed construction returns handle 0, with the filter error in the status.
        if (!filter) {
            set_filter_error(s, filter.error());
            return 0;
        }
        // On success the filter moves into FilterArc, and the host gets its handle.
        return FilterArc::into_handle(filter.take());
    });
}

uint64_t plugins_murel_ffi_fn_clone_murelovrafilter(uint64_t handle, FfiCallStatus* status) {
    return guarded(status, uint64_t{0}, [&](FfiCallStatus*) -> uint64_t {
        if (handle == 0) {
            throw std::invalid_argument(kNullHandle);
        }
        // Adds a strong reference and returns the same handle, so each clone needs its own free or
        // consuming method call.
        FilterArc::clone(handle);
        return handle;
    });
}

void plugins_murel_ffi_fn_free_murelovrafilter(uint64_t handle, FfiCallStatus* status) {
    guarded(status, 0, [&](FfiCallStatus*) {
        if (handle == 0) {
            throw std::invalid_argument(kNullHandle);
        }
        // Drops the one strong reference that the host gives up with this call.
        FilterArc::release(handle);
        return 0;
    });
}

void plugins_murel_ffi_fn_method_murelovrafilter_process(uint64_t handle, FfiBuffer input, FfiBuffer output,
                                                         FfiCallStatus* status) {
    guarded(status, 0, [&](FfiCallStatus* s) {
        ConsumedReference self(handle);
        // Tracks whether the output buffer has reached its own lift: before that point this call
        // still owns the buffer and must free it on failure; after it, the buffer is not freed
        // here.
        bool outputTaken = false;
        try {
            const NativeInt16BufferMut in =
                lift_arg("input", [&] { return plugins_murel::ffi::lift_native_buffer(input); });
            outputTaken = true;
            const NativeInt16BufferMut out =
                lift_arg("output", [&] { return plugins_murel::ffi::lift_native_buffer(output); });
            // Filter errors go into the status as data; a null handle or a misaligned buffer
            // throws instead.
            report(s, self.object().process(in, out));
        } catch (...) {
            if (!outputTaken) {
                discard_buffer(output);
            }
            // Rethrown after the cleanup, so the failure still leaves through guarded.
            throw;
        }
        return 0;
    });
}

void plugins_murel_ffi_fn_method_murelovrafilter_set_noise_suppression_level(uint64_t handle, float level,
                                                                             FfiCallStatus* status) {
    guarded(status, 0, [&](FfiCallStatus*) {
        ConsumedReference self(handle);
        // The level is clamped inside the filter; this wrapper only consumes the reference.
        self.object().set_noise_suppression_level(level);
        return 0;
    });
}

void plugins_murel_ffi_fn_method_murelovrafilter_close_session(uint64_t handle, FfiCallStatus* status) {
    guarded(status, 0, [&](FfiCallStatus*) {
        ConsumedReference self(handle);
        self.object().close_session();
        return 0;
    });
}

// ---- packed forms ----

void plugins_murel_ffi_packed_fn_constructor_murelovrafilter_new(const FfiPackedElement* args,
                                                                 FfiPackedElement* results) {
    if (results == nullptr) {
        return;
    }
    // The status starts at results[1] because results[0] is the handle slot, which is zeroed when
    // there are no arguments.
    if (!packed_arguments_present(args, results + 1)) {
        results[0] = 0;
        return;
    }
    FfiCallStatus status{FFI_CALL_SUCCESS, kEmptyBuffer};
    results[0] = plugins_murel_ffi_fn_constructor_murelovrafilter_new(buffer_at(args), &status);
    write_packed_status(results + 1, status);
}

void plugins_murel_ffi_packed_fn_method_murelovrafilter_process(const FfiPackedElement* args,
                                                                FfiPackedElement* results) {
    // The method forms write their status from results[0], since they have no return value.
    if (results == nullptr || !packed_arguments_present(args, results)) {
        return;
    }
    FfiCallStatus status{FFI_CALL_SUCCESS, kEmptyBuffer};
    // args[0] is the handle, args[1..3] the input buffer and args[4..6] the output buffer.
    plugins_murel_ffi_fn_method_murelovrafilter_process(args[0], buffer_at(args + 1), buffer_at(args + 4), &status);
    write_packed_status(results, status);
}

void plugins_murel_ffi_packed_fn_method_murelovrafilter_set_noise_suppression_level(const FfiPackedElement* args,
                                                                                    FfiPackedElement* results) {
    if (results == nullptr || !packed_arguments_present(args, results)) {
        return;
    }
    float level;
    // The float sits in the leading bytes of its element; memcpy reads it without breaking the
    // type-aliasing rules.
    std::memcpy(&level, &args[1], sizeof level);
    FfiCallStatus status{FFI_CALL_SUCCESS, kEmptyBuffer};
    plugins_murel_ffi_fn_method_murelovrafilter_set_noise_suppression_level(args[0], level, &status);
    write_packed_status(results, status);
}

void plugins_murel_ffi_packed_fn_method_murelovrafilter_close_session(const FfiPackedElement* args,
                                                                      FfiPackedElement* results) {
    if (results == nullptr || !packed_arguments_present(args, results)) {
        return;
    }
    FfiCallStatus status{FFI_CALL_SUCCESS, kEmptyBuffer};
    plugins_murel_ffi_fn_method_murelovrafilter_close_session(args[0], &status);
    write_packed_status(results, status);
}

// ---- checksums and contract ----

uint16_t plugins_murel_ffi_checksum_constructor_murelovrafilter_new() {
    return kChecksumConstructorNew;
}

uint16_t plugins_murel_ffi_checksum_method_murelovrafilter_process() {
    return kChecksumMethodProcess;
}

uint16_t plugins_murel_ffi_checksum_method_murelovrafilter_set_noise_suppression_level() {
    return kChecksumMethodSetNoiseSuppressionLevel;
}

uint16_t plugins_murel_ffi_checksum_method_murelovrafilter_close_session() {
    return kChecksumMethodCloseSession;
}

uint32_t plugins_murel_ffi_contract_version() {
    return kContractVersion;
}

// ---- byte buffers ----

FfiBuffer plugins_murel_ffi_ffibuffer_alloc(uint64_t size, FfiCallStatus* status) {
    return guarded(status, kEmptyBuffer, [&](FfiCallStatus*) -> FfiBuffer {
        // A zero size allocates nothing and returns the empty buffer.
        if (size == 0) {
            return kEmptyBuffer;
        }
        // Sizes beyond size_t cannot be allocated, so they fail the same way as an allocation that
        // returned null.
        if (size > std::numeric_limits<size_t>::max()) {
            throw std::bad_alloc();
        }
        // calloc hands out zeroed bytes; capacity and length are both set to size.
        auto* data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
        if (data == nullptr) {
            throw std::bad_alloc();
        }
        return FfiBuffer{size, size, data};
    });
}

FfiBuffer plugins_murel_ffi_ffibuffer_from_bytes(ForeignBytes bytes, FfiCallStatus* status) {
    return guarded(status, kEmptyBuffer, [&](FfiCallStatus*) -> FfiBuffer {
        // A negative length is rejected before the null check, so a null pointer with length -1
        // fails as well.
        if (bytes.len < 0) {
            throw std::invalid_argument("bytes length negative or overflowed");
        }
        if (bytes.data == nullptr) {
            if (bytes.len != 0) {
                throw std::invalid_argument("null ForeignBytes had non-zero length");
            }
            return kEmptyBuffer;
        }
        return plugins_murel::ffi::buffer_from(bytes.data, static_cast<size_t>(bytes.len));
    });
}

void plugins_murel_ffi_ffibuffer_free(FfiBuffer buffer, FfiCallStatus* status) {
    guarded(status, 0, [&](FfiCallStatus*) {
        // Validated first; free_buffer is reached only after validate_buffer returns.
        plugins_murel::ffi::validate_buffer(buffer);
        plugins_murel::ffi::free_buffer(buffer);
        return 0;
    });
}

FfiBuffer plugins_murel_ffi_ffibuffer_reserve(FfiBuffer buffer, uint64_t additional, FfiCallStatus* status) {
    return guarded(status, kEmptyBuffer, [&](FfiCallStatus*) -> FfiBuffer {
        plugins_murel::ffi::validate_buffer(buffer);
        // The buffer is ours now: a failed growth frees it rather than leaking it.
        if (additional > std::numeric_limits<size_t>::max() - buffer.length) {
            plugins_murel::ffi::free_buffer(buffer);
            throw std::length_error("FfiBuffer capacity overflow");
        }
        const uint64_t wanted = buffer.length + additional;
        // Enough room already: length 10 and capacity 16 with 4 more gives 14, so the buffer is
        // returned unchanged.
        if (wanted <= buffer.capacity) {
            return buffer;
        }
        void* grown = std::realloc(buffer.data, static_cast<size_t>(wanted));
        if (grown == nullptr) {
            plugins_murel::ffi::free_buffer(buffer);
            throw std::bad_alloc();
        }
        // With 10 more instead, wanted is 20: capacity becomes 20, length stays 10, and data may
        // move.
        return FfiBuffer{wanted, buffer.length, static_cast<uint8_t*>(grown)};
    });
}

}  // extern "C"
