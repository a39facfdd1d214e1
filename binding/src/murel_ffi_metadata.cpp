// Interface description from which host-language bindings are generated. Each record is
// one JSON object; the checksums are those of the functions it names.

#include "murel_ffi.h"

extern "C" {

// Its contract_version of 30 must stay equal to what plugins_murel_ffi_contract_version returns.
const char plugins_murel_ffi_metadata_namespace[] =
    R"({"kind":"namespace","crate":"plugins_murel","name":"plugins_murel","contract_version":30})";

// The variant names are the FilterError cases a host can receive from the two records whose throws
// field names this error: the constructor and process.
const char plugins_murel_ffi_metadata_error_filtererror[] =
    R"({"kind":"error","name":"FilterError","flat":true,)"
    R"("variants":["Sdk","UnsupportedSampleRate","UnsupportedFrameDuration","FrameSizeMismatch"]})";

// VoiceIsolation and VoiceIsolationTelephony match the two model containers built into the
// library.
const char plugins_murel_ffi_metadata_enum_ovramode[] =
    R"({"kind":"enum","name":"OvraMode","variants":["VoiceIsolation","VoiceIsolationTelephony"]})";

// The fields describe the settings record that arrives in the constructor's settings buffer: mode,
// rate in Hz, frame length in milliseconds and starting level.
const char plugins_murel_ffi_metadata_record_murelovrafiltersettings[] =
    R"({"kind":"record","name":"MurelOvraFilterSettings","fields":[)"
    R"({"name":"mode","type":"OvraMode"},)"
    R"({"name":"sample_rate","type":"u32"},)"
    R"({"name":"frame_duration_ms","type":"u8"},)"
    R"({"name":"noise_suppression_level","type":"f32"}]})";

// Both fields are u64, as in the C++ struct, so the address and the sample count cross the
// boundary as plain integers.
const char plugins_murel_ffi_metadata_record_nativeint16buffermut[] =
    R"({"kind":"record","name":"NativeInt16BufferMut",)"
    R"("docstring":"A mutable buffer of 16-bit samples owned by the foreign language, which manages its lifetime.",)"
    R"("fields":[)"
    R"({"name":"ptr","type":"u64","docstring":"Pointer to the buffer."},)"
    R"({"name":"len","type":"u64","docstring":"Number of 16-bit samples in the buffer."}]})";

// free and clone name the exported functions that drop and add a strong reference to a handle.
const char plugins_murel_ffi_metadata_object_murelovrafilter[] =
    R"({"kind":"object","name":"MurelOvraFilter",)"
    R"("docstring":"Murel Ovra noise filter exposed across the FFI boundary.",)"
    R"("free":"plugins_murel_ffi_fn_free_murelovrafilter","clone":"plugins_murel_ffi_fn_clone_murelovrafilter"})";

// The symbol and checksum must equal the exported function's name and kChecksumConstructorNew.
const char plugins_murel_ffi_metadata_constructor_murelovrafilter_new[] =
    R"({"kind":"constructor","object":"MurelOvraFilter","name":"new",)"
    R"("docstring":"Creates a filter; the first construction in the process initialises the SDK.",)"
    R"("arguments":[{"name":"settings","type":"MurelOvraFilterSettings"}],"throws":"FilterError",)"
    R"("symbol":"plugins_murel_ffi_fn_constructor_murelovrafilter_new","checksum":19863})";

// By the docstring's formula, at 48000 Hz and 10 ms a frame is 48000 * 10 / 1000 = 480 samples, so
// a 1000-sample call cleans two frames and queues 40.
const char plugins_murel_ffi_metadata_method_murelovrafilter_process[] =
    R"({"kind":"method","object":"MurelOvraFilter","name":"process",)"
    R"("docstring":"Cleans input into output. Both buffers must have the same length, which may be any )"
    R"(length: the filter cleans whole frames of sample_rate * frame_duration_ms / 1000 samples, queues )"
    R"(the rest, and fills output with zeros until it holds that many cleaned samples.",)"
    R"("arguments":[{"name":"input","type":"NativeInt16BufferMut"},{"name":"output","type":"NativeInt16BufferMut"}],)"
    R"("throws":"FilterError",)"
    R"("symbol":"plugins_murel_ffi_fn_method_murelovrafilter_process","checksum":33918})";

// Has no throws field, matching the exported function, which sets no filter error.
const char plugins_murel_ffi_metadata_method_murelovrafilter_set_noise_suppression_level[] =
    R"({"kind":"method","object":"MurelOvraFilter","name":"set_noise_suppression_level",)"
    R"("docstring":"Update the noise suppression level (0.0..=100.0) applied to subsequent frames.",)"
    R"("arguments":[{"name":"level","type":"f32"}],)"
    R"("symbol":"plugins_murel_ffi_fn_method_murelovrafilter_set_noise_suppression_level","checksum":55523})";

// Like set_noise_suppression_level it declares no throws; its checksum is
// kChecksumMethodCloseSession.
const char plugins_murel_ffi_metadata_method_murelovrafilter_close_session[] =
    R"({"kind":"method","object":"MurelOvraFilter","name":"close_session",)"
    R"("docstring":"Drops the per-track session without affecting the process-global SDK reference count; )"
    R"(the next process call re-creates the session.",)"
    R"("arguments":[],)"
    R"("symbol":"plugins_murel_ffi_fn_method_murelovrafilter_close_session","checksum":13032})";

}  // extern "C"
