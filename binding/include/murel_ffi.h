#pragma once

// The library's exported foreign-function interface. Records use the platform's C
// layout; values inside byte buffers are serialised big-endian. Nothing thrown inside
// the library crosses these functions: every outcome ends in the call status.
//
// Ownership in short: an FfiBuffer passed to a function belongs to the library from
// then on, whatever the outcome; one the library returns (also as a status's error_buf)
// belongs to the host until it passes it on or frees it with plugins_murel_ffi_ffibuffer_free.
// A filter handle carries strong references: the constructor hands the host one, every
// method call consumes one (clone first, pass the clone), free gives one up, and the
// last one destroys the filter. Host memory that a call reads or writes only has to live
// for that call; the library keeps no pointer into it.

#include <cstdint>

#define MUREL_FFI_EXPORT __attribute__((visibility("default")))

extern "C" {

// Bytes owned by the library. Valid when data is non-null and length <= capacity, or
// when data is null and both numbers are 0.
struct FfiBuffer {
    uint64_t capacity;
    uint64_t length;
    uint8_t* data;
};

enum FfiCallStatusCode : int8_t {
    FFI_CALL_SUCCESS = 0,
    FFI_CALL_ERROR = 1,             // the method's declared error: a serialised FilterError
    FFI_CALL_UNEXPECTED_ERROR = 2,  // undecodable argument or a caught fault: UTF-8 message
};

// The host sets code 0 and an empty error_buf before each call. With code 1 or 2 the
// library puts a new buffer in error_buf, which the host frees after reading it.
struct FfiCallStatus {
    int8_t code;
    FfiBuffer error_buf;
};

// Bytes owned by the host.
struct ForeignBytes {
    int32_t len;
    const uint8_t* data;
};

// One element of the packed argument and result arrays.
typedef uint64_t FfiPackedElement;

// Takes and frees the settings buffer. Returns a handle holding one strong reference for
// the host, or 0 with status code 1 (unsupported settings) or 2 (undecodable bytes).
MUREL_FFI_EXPORT uint64_t plugins_murel_ffi_fn_constructor_murelovrafilter_new(FfiBuffer settings,
                                                                               FfiCallStatus* status);
// Adds one strong reference and returns the same handle. The host must still hold a
// reference of its own: a released handle points at freed memory.
MUREL_FFI_EXPORT uint64_t plugins_murel_ffi_fn_clone_murelovrafilter(uint64_t handle, FfiCallStatus* status);
// Gives up one strong reference; the last one destroys the filter (its session first,
// then its share of the SDK). The handle must not be used once its last reference is gone.
MUREL_FFI_EXPORT void plugins_murel_ffi_fn_free_murelovrafilter(uint64_t handle, FfiCallStatus* status);
// Consumes one reference of handle and takes both descriptor buffers. The samples they
// point at stay the host's; they must be 2-byte aligned and valid for the call only.
// The output samples are written only when the status code is 0: code 1 (a FilterError)
// and code 2 leave them untouched.
MUREL_FFI_EXPORT void plugins_murel_ffi_fn_method_murelovrafilter_process(uint64_t handle, FfiBuffer input,
                                                                          FfiBuffer output, FfiCallStatus* status);
// Consumes one reference of handle. Fails only for a null handle (code 2).
MUREL_FFI_EXPORT void plugins_murel_ffi_fn_method_murelovrafilter_set_noise_suppression_level(
    uint64_t handle, float level, FfiCallStatus* status);
// Consumes one reference of handle. Fails only for a null handle (code 2).
MUREL_FFI_EXPORT void plugins_murel_ffi_fn_method_murelovrafilter_close_session(uint64_t handle,
                                                                                FfiCallStatus* status);

// Packed forms: the same calls with the same ownership, arguments and results as arrays
// of 8-byte elements; the status is always written whole, and an error buffer among the
// results belongs to the host. Both arrays are read or written during the call only.
MUREL_FFI_EXPORT void plugins_murel_ffi_packed_fn_constructor_murelovrafilter_new(const FfiPackedElement* args,
                                                                                  FfiPackedElement* results);
MUREL_FFI_EXPORT void plugins_murel_ffi_packed_fn_method_murelovrafilter_process(const FfiPackedElement* args,
                                                                                 FfiPackedElement* results);
MUREL_FFI_EXPORT void plugins_murel_ffi_packed_fn_method_murelovrafilter_set_noise_suppression_level(
    const FfiPackedElement* args, FfiPackedElement* results);
MUREL_FFI_EXPORT void plugins_murel_ffi_packed_fn_method_murelovrafilter_close_session(const FfiPackedElement* args,
                                                                                       FfiPackedElement* results);

// Fixed constants that host bindings compare with the values they were generated for.
MUREL_FFI_EXPORT uint16_t plugins_murel_ffi_checksum_constructor_murelovrafilter_new();
MUREL_FFI_EXPORT uint16_t plugins_murel_ffi_checksum_method_murelovrafilter_process();
MUREL_FFI_EXPORT uint16_t plugins_murel_ffi_checksum_method_murelovrafilter_set_noise_suppression_level();
MUREL_FFI_EXPORT uint16_t plugins_murel_ffi_checksum_method_murelovrafilter_close_session();
MUREL_FFI_EXPORT uint32_t plugins_murel_ffi_contract_version();

// A new zero-filled buffer of length size, owned by the host; an empty one on failure.
MUREL_FFI_EXPORT FfiBuffer plugins_murel_ffi_ffibuffer_alloc(uint64_t size, FfiCallStatus* status);
// A new buffer, owned by the host, holding a copy of the bytes, which need to live for
// the call only. An empty one on failure (code 2).
MUREL_FFI_EXPORT FfiBuffer plugins_murel_ffi_ffibuffer_from_bytes(ForeignBytes bytes, FfiCallStatus* status);
// Takes and frees a buffer. One that breaks the FfiBuffer invariants is refused (code 2)
// and left alone.
MUREL_FFI_EXPORT void plugins_murel_ffi_ffibuffer_free(FfiBuffer buffer, FfiCallStatus* status);
// Takes the buffer and returns it with room for additional more bytes; its old data
// pointer is invalid afterwards. A failed growth frees it and returns an empty buffer
// (code 2); an invalid buffer is refused and left alone.
MUREL_FFI_EXPORT FfiBuffer plugins_murel_ffi_ffibuffer_reserve(FfiBuffer buffer, uint64_t additional,
                                                              FfiCallStatus* status);

// Metadata records from which host bindings are generated: NUL-terminated JSON texts,
// one per interface item, constant for the life of the library.
MUREL_FFI_EXPORT extern const char plugins_murel_ffi_metadata_namespace[];
MUREL_FFI_EXPORT extern const char plugins_murel_ffi_metadata_error_filtererror[];
MUREL_FFI_EXPORT extern const char plugins_murel_ffi_metadata_enum_ovramode[];
MUREL_FFI_EXPORT extern const char plugins_murel_ffi_metadata_record_murelovrafiltersettings[];
MUREL_FFI_EXPORT extern const char plugins_murel_ffi_metadata_record_nativeint16buffermut[];
MUREL_FFI_EXPORT extern const char plugins_murel_ffi_metadata_object_murelovrafilter[];
MUREL_FFI_EXPORT extern const char plugins_murel_ffi_metadata_constructor_murelovrafilter_new[];
MUREL_FFI_EXPORT extern const char plugins_murel_ffi_metadata_method_murelovrafilter_process[];
MUREL_FFI_EXPORT extern const char plugins_murel_ffi_metadata_method_murelovrafilter_set_noise_suppression_level[];
MUREL_FFI_EXPORT extern const char plugins_murel_ffi_metadata_method_murelovrafilter_close_session[];

}  // extern "C"

static_assert(sizeof(FfiBuffer) == 24, "FfiBuffer is a 24-byte C record");
static_assert(sizeof(FfiCallStatus) == 32, "FfiCallStatus is a 32-byte C record");
static_assert(sizeof(ForeignBytes) == 16, "ForeignBytes is a 16-byte C record");
static_assert(sizeof(FfiPackedElement) == 8, "packed elements are 8 bytes");
