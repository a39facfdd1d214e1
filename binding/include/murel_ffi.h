#ifndef MUREL_FFI_H
#define MUREL_FFI_H

/*
 * The exported foreign-function interface of libmurel.so. This header compiles as C (C99
 * and later) and as C++ (C++11 and later) and declares the same records, values and
 * functions in both. binding/README.md walks through a whole host with examples.
 *
 * RECORDS IN MEMORY use the platform's C layout (x86-64: natural alignment); their
 * sizes are checked at the end of this header. NUMBERS INSIDE BYTE BUFFERS are
 * serialised big-endian, whatever the platform. Nothing thrown inside the library
 * crosses these functions: every outcome ends in the call status.
 *
 * OWNERSHIP
 * - An FfiBuffer handed to a function as an argument (settings, input, output, the
 *   buffer of ffibuffer_free and ffibuffer_reserve) belongs to the library from then on,
 *   whatever the outcome, and the library frees it: the host must not free or reuse it
 *   after the call. It must therefore come from the library (ffibuffer_from_bytes,
 *   ffibuffer_alloc or ffibuffer_reserve). Only a buffer that breaks the FfiBuffer
 *   invariants is refused (code 2) and left alone.
 * - An FfiBuffer the library returns (ffibuffer_alloc, ffibuffer_from_bytes,
 *   ffibuffer_reserve, a status's error_buf, the error elements of a packed result)
 *   belongs to the host until it hands it back or frees it with
 *   plugins_murel_ffi_ffibuffer_free.
 * - A filter handle carries strong references: the constructor hands the host one, every
 *   method call consumes one (clone first, pass the clone), free gives one up, and the
 *   last one destroys the filter.
 * - Host memory that a call reads or writes (ForeignBytes, the samples behind a sample
 *   descriptor, packed arrays) only has to live for that call; the library keeps no
 *   pointer into it.
 *
 * CALL STATUS
 * The host sets code 0 and an empty error_buf before each call. After it:
 *   0  success; error_buf untouched.
 *   1  the method's declared error; error_buf holds a serialised FilterError (below).
 *   2  unexpected failure (an argument that did not decode, a refused pointer or
 *      buffer, a fault caught inside the library); error_buf holds the message as UTF-8
 *      bytes, with no length prefix and no terminating NUL (its length is error_buf.length).
 * With code 1 or 2 the host frees error_buf after reading it. The status pointer may be
 * null: the call then does its work all the same, and the library frees the error text
 * itself, so the host cannot learn how the call ended beyond its result (the
 * constructor's 0 handle, an empty buffer).
 *
 * WIRE FORMAT (all numbers big-endian; no padding anywhere)
 *   int32, uint32    4 bytes
 *   uint8            1 byte
 *   uint64           8 bytes
 *   float            the 4 bytes of its IEEE-754 single-precision bit pattern
 *   text             int32 byte count, then that many UTF-8 bytes (no NUL)
 *   enumerations     int32, variants counted from 1 in declaration order
 *
 *   OvraMode (int32): 1 VoiceIsolation (general model), 2 VoiceIsolationTelephony.
 *
 *   MurelOvraFilterSettings, 13 bytes, the constructor's settings buffer:
 *     bytes 0-3    int32   mode                      OvraMode, 1 or 2
 *     bytes 4-7    uint32  sample_rate               8000, 16000, 24000, 32000, 44100, 48000
 *     byte  8      uint8   frame_duration_ms         10, 15, 20, 30, 32
 *     bytes 9-12   float   noise_suppression_level   0 (keep the noise) to 100 (remove all)
 *
 *   NativeInt16BufferMut, 16 bytes, the sample descriptor given to process:
 *     bytes 0-7    uint64  ptr   address of the first int16 sample, in native byte order
 *     bytes 8-15   uint64  len   number of samples (not bytes)
 *
 *   FilterError, the error_buf of a code-1 status:
 *     bytes 0-3    int32   variant   1 Sdk, 2 UnsupportedSampleRate,
 *                                    3 UnsupportedFrameDuration, 4 FrameSizeMismatch
 *     bytes 4-7    int32   n         byte count of the text
 *     bytes 8..    n bytes of UTF-8  the error's text, e.g. "Unsupported sample rate: 12000 Hz"
 *
 * A buffer that is too short, has bytes left over, or holds a mode other than 1 or 2 is
 * refused with code 2 and a text naming the argument ("Failed to convert arg 'settings':"
 * and the reason on the next line).
 */

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define MUREL_FFI_EXPORT __attribute__((visibility("default")))
#else
#define MUREL_FFI_EXPORT
#endif

/* Values that host bindings compare with those they were written for. */
#define MUREL_FFI_CONTRACT_VERSION 30
#define MUREL_FFI_CHECKSUM_CONSTRUCTOR_NEW 19863
#define MUREL_FFI_CHECKSUM_METHOD_PROCESS 33918
#define MUREL_FFI_CHECKSUM_METHOD_SET_NOISE_SUPPRESSION_LEVEL 55523
#define MUREL_FFI_CHECKSUM_METHOD_CLOSE_SESSION 13032

/* Sizes of the serialised records, and the numbers of the enumerations on the wire. */
#define MUREL_FFI_SETTINGS_SIZE 13
#define MUREL_FFI_SAMPLE_DESCRIPTOR_SIZE 16
#define MUREL_FFI_MODE_VOICE_ISOLATION 1
#define MUREL_FFI_MODE_VOICE_ISOLATION_TELEPHONY 2
#define MUREL_FFI_ERROR_SDK 1
#define MUREL_FFI_ERROR_UNSUPPORTED_SAMPLE_RATE 2
#define MUREL_FFI_ERROR_UNSUPPORTED_FRAME_DURATION 3
#define MUREL_FFI_ERROR_FRAME_SIZE_MISMATCH 4

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes owned by the library. Valid when data is non-null and length <= capacity, or
 * when data is null and both numbers are 0 (the empty buffer). */
typedef struct FfiBuffer {
    uint64_t capacity; /* bytes allocated */
    uint64_t length;   /* bytes in use */
    uint8_t* data;
} FfiBuffer;

/* Values of FfiCallStatus.code, which is stored as an int8_t. */
enum FfiCallStatusCode {
    FFI_CALL_SUCCESS = 0,
    FFI_CALL_ERROR = 1,            /* the method's declared error: a serialised FilterError */
    FFI_CALL_UNEXPECTED_ERROR = 2  /* undecodable argument or a caught fault: UTF-8 message */
};

/* The outcome of a call (see CALL STATUS above). */
typedef struct FfiCallStatus {
    int8_t code;          /* then 7 bytes of alignment */
    FfiBuffer error_buf;  /* at offset 8 */
} FfiCallStatus;

/* Bytes owned by the host, lent to ffibuffer_from_bytes for the call. */
typedef struct ForeignBytes {
    int32_t len;          /* must not be negative; then 4 bytes of alignment */
    const uint8_t* data;  /* at offset 8; may be null only when len is 0 */
} ForeignBytes;

/* One element of the packed argument and result arrays. */
typedef uint64_t FfiPackedElement;

/* ---- the filter ----
 *
 * Samples are mono 16-bit PCM in native byte order. A filter cleans whole frames of
 * sample_rate * frame_duration_ms / 1000 samples (integer division: 441 samples at
 * 44100 Hz and 10 ms) and keeps two queues, so process accepts buffers of any equal
 * length: with one frame per call each call returns that frame, cleaned. A call returns
 * cleaned samples only when the filter's queue holds all it asks for, else zeros with
 * everything kept queued, so one call over a whole recording whose length is not a
 * multiple of the frame returns only zeros. The same holds mid-stream: a call whose length
 * differs from the calls before it can return zeros, and the stream is later by that
 * call's length from then on; a host whose callback size varies feeds whole frames from a
 * queue of its own (binding/README.md). The cleaned stream lags the input by the
 * filter's delay, 15 to 36 ms by mode, rate and frame duration (the table in
 * binding/README.md); a stream's last samples come out when frames of zeros follow them.
 * Calls on one filter are serialised by its lock; different filters run in parallel on
 * any threads. */

/* Decodes and frees the 13-byte settings buffer. Returns a handle holding one strong
 * reference for the host, or 0 with status code 1 (FilterError 2 or 3 for an unsupported
 * rate or duration, 1 when the SDK fails) or 2 (settings that do not decode). The first
 * filter of the process initialises the SDK; releasing the last filter shuts it down (its
 * streams and the engine go; the weights and parsed containers it shares stay until the
 * process exits and are never freed), and the next filter initialises it again. */
MUREL_FFI_EXPORT uint64_t plugins_murel_ffi_fn_constructor_murelovrafilter_new(FfiBuffer settings,
                                                                               FfiCallStatus* status);
/* Adds one strong reference and returns the same handle. The host must still hold a
 * reference of its own: a released handle points at freed memory. */
MUREL_FFI_EXPORT uint64_t plugins_murel_ffi_fn_clone_murelovrafilter(uint64_t handle, FfiCallStatus* status);
/* Gives up one strong reference; the last one destroys the filter (its session first,
 * then its share of the SDK). The handle must not be used once its last reference is gone. */
MUREL_FFI_EXPORT void plugins_murel_ffi_fn_free_murelovrafilter(uint64_t handle, FfiCallStatus* status);
/* Consumes one reference of handle and takes (and frees) both 16-byte descriptor
 * buffers, input first. The samples they point at stay the host's and need to be valid
 * for the call only; input and output may be the same memory. Refused with code 2,
 * before the filter is touched, so the filter stays usable:
 *   - a null ptr, even with len 0: "Foreign language passed a null pointer";
 *   - a ptr that is not a multiple of 2: "Foreign language passed a misaligned sample
 *     pointer (int16 samples need an address aligned to 2 bytes)";
 *   - a len whose byte size cannot be addressed.
 * Unequal lengths give code 1 with FilterError 4 ("Frame size mismatch: expected
 * <input len> samples, got <output len>"). The output samples are written only when the
 * status code is 0: code 1 and code 2 leave them untouched. */
MUREL_FFI_EXPORT void plugins_murel_ffi_fn_method_murelovrafilter_process(uint64_t handle, FfiBuffer input,
                                                                          FfiBuffer output, FfiCallStatus* status);
/* Consumes one reference of handle. Stores min(level, 100) (not-a-number stores 100);
 * frames are cleaned at the level clamped to 0..100, from the next frame on. Fails only
 * for a null handle (code 2). */
MUREL_FFI_EXPORT void plugins_murel_ffi_fn_method_murelovrafilter_set_noise_suppression_level(
    uint64_t handle, float level, FfiCallStatus* status);
/* Consumes one reference of handle. Drops the filter's session and empties its queues;
 * the next process call starts a fresh session. Fails only for a null handle (code 2). */
MUREL_FFI_EXPORT void plugins_murel_ffi_fn_method_murelovrafilter_close_session(uint64_t handle,
                                                                                FfiCallStatus* status);

/* ---- packed forms ----
 *
 * The same four calls with the same ownership and outcomes, their arguments read from
 * args and their results written to results, arrays of 8-byte elements that must both
 * be valid for the call (neither may be null). An FfiBuffer takes three elements in the
 * order capacity, length, data (the address); a float takes the first 4 bytes of its
 * element (its in-memory bytes, not big-endian). The status is always written whole: the
 * code into the FIRST BYTE of its element only (read it as an int8_t; the element's other
 * 7 bytes keep what the host left there), then the error buffer, which is empty on
 * success and otherwise belongs to the host.
 *
 *   constructor new       args     [0] settings capacity  [1] settings length  [2] settings data
 *                         results  [0] handle (0 on failure)  [1] status code
 *                                  [2] error capacity  [3] error length  [4] error data
 *   process               args     [0] handle (consumed)
 *                                  [1] input capacity  [2] input length  [3] input data
 *                                  [4] output capacity [5] output length [6] output data
 *                         results  [0] status code
 *                                  [1] error capacity  [2] error length  [3] error data
 *   set_noise_suppression_level
 *                         args     [0] handle (consumed)  [1] level (float in the first 4 bytes)
 *                         results  [0] status code  [1]-[3] error buffer, as for process
 *   close_session         args     [0] handle (consumed)
 *                         results  [0] status code  [1]-[3] error buffer, as for process
 */
MUREL_FFI_EXPORT void plugins_murel_ffi_packed_fn_constructor_murelovrafilter_new(const FfiPackedElement* args,
                                                                                  FfiPackedElement* results);
MUREL_FFI_EXPORT void plugins_murel_ffi_packed_fn_method_murelovrafilter_process(const FfiPackedElement* args,
                                                                                 FfiPackedElement* results);
MUREL_FFI_EXPORT void plugins_murel_ffi_packed_fn_method_murelovrafilter_set_noise_suppression_level(
    const FfiPackedElement* args, FfiPackedElement* results);
MUREL_FFI_EXPORT void plugins_murel_ffi_packed_fn_method_murelovrafilter_close_session(const FfiPackedElement* args,
                                                                                       FfiPackedElement* results);

/* Fixed constants that host bindings compare with the values they were generated for
 * (MUREL_FFI_CHECKSUM_* and MUREL_FFI_CONTRACT_VERSION above). */
MUREL_FFI_EXPORT uint16_t plugins_murel_ffi_checksum_constructor_murelovrafilter_new(void);
MUREL_FFI_EXPORT uint16_t plugins_murel_ffi_checksum_method_murelovrafilter_process(void);
MUREL_FFI_EXPORT uint16_t plugins_murel_ffi_checksum_method_murelovrafilter_set_noise_suppression_level(void);
MUREL_FFI_EXPORT uint16_t plugins_murel_ffi_checksum_method_murelovrafilter_close_session(void);
MUREL_FFI_EXPORT uint32_t plugins_murel_ffi_contract_version(void);

/* ---- byte buffers ---- */

/* A new zero-filled buffer of length size, owned by the host; an empty one on failure
 * (code 2). */
MUREL_FFI_EXPORT FfiBuffer plugins_murel_ffi_ffibuffer_alloc(uint64_t size, FfiCallStatus* status);
/* A new buffer, owned by the host, holding a copy of the bytes, which need to live for
 * the call only; the usual way to make an argument buffer. An empty one on failure
 * (code 2: a negative len, or a null data with a non-zero len). */
MUREL_FFI_EXPORT FfiBuffer plugins_murel_ffi_ffibuffer_from_bytes(ForeignBytes bytes, FfiCallStatus* status);
/* Takes and frees a buffer. One that breaks the FfiBuffer invariants is refused (code 2)
 * and left alone. */
MUREL_FFI_EXPORT void plugins_murel_ffi_ffibuffer_free(FfiBuffer buffer, FfiCallStatus* status);
/* Takes the buffer and returns it with room for additional more bytes; its old data
 * pointer is invalid afterwards. A failed growth frees it and returns an empty buffer
 * (code 2); an invalid buffer is refused and left alone. */
MUREL_FFI_EXPORT FfiBuffer plugins_murel_ffi_ffibuffer_reserve(FfiBuffer buffer, uint64_t additional,
                                                              FfiCallStatus* status);

/* Metadata records from which host bindings are generated: NUL-terminated JSON texts,
 * one per interface item, constant for the life of the library. */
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

#ifdef __cplusplus
}  /* extern "C" */
#endif

/* The layout every host relies on, checked wherever this header is compiled. C99 has no
 * static assertion: an array of negative size stands in for one there. */
#if defined(__cplusplus)
#define MUREL_FFI_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MUREL_FFI_STATIC_ASSERT(condition, name) _Static_assert(condition, #name)
#else
#define MUREL_FFI_STATIC_ASSERT(condition, name) typedef char murel_ffi_layout_##name[(condition) ? 1 : -1]
#endif
MUREL_FFI_STATIC_ASSERT(sizeof(FfiBuffer) == 24, FfiBuffer_is_a_24_byte_record);
MUREL_FFI_STATIC_ASSERT(offsetof(FfiBuffer, length) == 8, FfiBuffer_length_at_8);
MUREL_FFI_STATIC_ASSERT(offsetof(FfiBuffer, data) == 16, FfiBuffer_data_at_16);
MUREL_FFI_STATIC_ASSERT(sizeof(FfiCallStatus) == 32, FfiCallStatus_is_a_32_byte_record);
MUREL_FFI_STATIC_ASSERT(offsetof(FfiCallStatus, error_buf) == 8, FfiCallStatus_error_buf_at_8);
MUREL_FFI_STATIC_ASSERT(sizeof(ForeignBytes) == 16, ForeignBytes_is_a_16_byte_record);
MUREL_FFI_STATIC_ASSERT(offsetof(ForeignBytes, data) == 8, ForeignBytes_data_at_8);
MUREL_FFI_STATIC_ASSERT(sizeof(FfiPackedElement) == 8, packed_elements_are_8_bytes);
MUREL_FFI_STATIC_ASSERT(sizeof(float) == 4, float_is_32_bits);
#undef MUREL_FFI_STATIC_ASSERT

#endif /* MUREL_FFI_H */
