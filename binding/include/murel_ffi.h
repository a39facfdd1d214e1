#pragma once

// The library's exported foreign-function interface. Records use the platform's C
// layout; values inside byte buffers are serialised big-endian. Nothing thrown inside
// the library crosses these functions: every outcome ends in the call status.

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

MUREL_FFI_EXPORT uint64_t plugins_murel_ffi_fn_constructor_murelovrafilter_new(FfiBuffer settings,
                                                                               FfiCallStatus* status);
MUREL_FFI_EXPORT uint64_t plugins_murel_ffi_fn_clone_murelovrafilter(uint64_t handle, FfiCallStatus* status);
MUREL_FFI_EXPORT void plugins_murel_ffi_fn_free_murelovrafilter(uint64_t handle, FfiCallStatus* status);
MUREL_FFI_EXPORT void plugins_murel_ffi_fn_method_murelovrafilter_process(uint64_t handle, FfiBuffer input,
                                                                          FfiBuffer output, FfiCallStatus* status);
MUREL_FFI_EXPORT void plugins_murel_ffi_fn_method_murelovrafilter_set_noise_suppression_level(
    uint64_t handle, float level, FfiCallStatus* status);
MUREL_FFI_EXPORT void plugins_murel_ffi_fn_method_murelovrafilter_close_session(uint64_t handle,
                                                                                FfiCallStatus* status);

MUREL_FFI_EXPORT void plugins_murel_ffi_packed_fn_constructor_murelovrafilter_new(const FfiPackedElement* args,
                                                                                  FfiPackedElement* results);
MUREL_FFI_EXPORT void plugins_murel_ffi_packed_fn_method_murelovrafilter_process(const FfiPackedElement* args,
                                                                                 FfiPackedElement* results);
MUREL_FFI_EXPORT void plugins_murel_ffi_packed_fn_method_murelovrafilter_set_noise_suppression_level(
    const FfiPackedElement* args, FfiPackedElement* results);
MUREL_FFI_EXPORT void plugins_murel_ffi_packed_fn_method_murelovrafilter_close_session(const FfiPackedElement* args,
                                                                                       FfiPackedElement* results);

MUREL_FFI_EXPORT uint16_t plugins_murel_ffi_checksum_constructor_murelovrafilter_new();
MUREL_FFI_EXPORT uint16_t plugins_murel_ffi_checksum_method_murelovrafilter_process();
MUREL_FFI_EXPORT uint16_t plugins_murel_ffi_checksum_method_murelovrafilter_set_noise_suppression_level();
MUREL_FFI_EXPORT uint16_t plugins_murel_ffi_checksum_method_murelovrafilter_close_session();
MUREL_FFI_EXPORT uint32_t plugins_murel_ffi_contract_version();

MUREL_FFI_EXPORT FfiBuffer plugins_murel_ffi_ffibuffer_alloc(uint64_t size, FfiCallStatus* status);
MUREL_FFI_EXPORT FfiBuffer plugins_murel_ffi_ffibuffer_from_bytes(ForeignBytes bytes, FfiCallStatus* status);
MUREL_FFI_EXPORT void plugins_murel_ffi_ffibuffer_free(FfiBuffer buffer, FfiCallStatus* status);
MUREL_FFI_EXPORT FfiBuffer plugins_murel_ffi_ffibuffer_reserve(FfiBuffer buffer, uint64_t additional,
                                                              FfiCallStatus* status);

// Metadata records from which host bindings are generated: NUL-terminated JSON texts,
// one per interface item.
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
