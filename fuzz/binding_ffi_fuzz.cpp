// Drives the exported interface with arbitrary settings bytes and process arguments.
//
// Input layout: one byte L, then the settings bytes for the constructor (L mod 24 of
// them; the value 255 stands for 13 bytes and asks for a new filter), then up to kMaxOps
// operations on a filter. An operation is a process call, plain or packed, whose two
// descriptors are each one of: samples inside a pool this program owns, a null pointer,
// samples at an odd address, a malformed descriptor of fewer or more than 16 bytes, or
// an invalid byte buffer; or a level change to any float; or (op byte 5, at most once
// per input) a session close.
//
// Filters are kept between inputs, one per mode, rate and duration: building a filter or
// a session copies and parses a whole model container, which costs as much as a
// thousand inputs otherwise do. An input gets a new filter, or a close that makes the
// next process build a new session, only when it asks for one and no other input has
// had one in the last kRebuildEvery inputs (the first input of a run always may, so a
// crashing input replayed alone gets what it asked for). Settings that do not decode
// or are refused still go through the constructor every time, and run their
// operations on a filter that lives for the whole run.
//
// Every outcome is checked against what the arguments must give (code, variant, text),
// and after each process call the pool must be unchanged outside the output samples
// (and inside them when the call failed). A descriptor never points outside the pool.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "murel_ffi.h"
#include "murel_ffi_wire.h"
#include "murel_filter.h"
#include "murel_never_destroyed.h"

namespace {

constexpr size_t kPool = 4096;    // samples the descriptors may point into
constexpr size_t kMaxLen = 2048;  // samples per process call
constexpr int kMaxOps = 12;
constexpr size_t kSettingsSize = 13;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "binding_ffi_fuzz: %s\n", what.c_str());
    std::abort();
}

void check(bool ok, const std::string& what) {
    if (!ok) {
        fail(what);
    }
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : bytes(data), count(size) {}
    bool empty() const { return position >= count; }
    uint8_t u8() { return position < count ? bytes[position++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) << 16 | u16(); }
    std::vector<uint8_t> take(size_t n) {
        n = std::min(n, count - std::min(count, position));
        std::vector<uint8_t> out(bytes + position, bytes + position + n);
        position += n;
        return out;
    }

private:
    const uint8_t* bytes;
    size_t count;
    size_t position = 0;
};

FfiCallStatus freshStatus() {
    return FfiCallStatus{0, FfiBuffer{0, 0, nullptr}};
}

// Code and error bytes of a status; the error buffer is freed.
struct Outcome {
    int code;
    std::string text;
};

Outcome take(FfiCallStatus& status) {
    Outcome out{status.code, {}};
    if (status.error_buf.data != nullptr) {
        out.text.assign(reinterpret_cast<const char*>(status.error_buf.data), status.error_buf.length);
    }
    FfiCallStatus ignored = freshStatus();
    plugins_murel_ffi_ffibuffer_free(status.error_buf, &ignored);
    check(ignored.code == 0, "freeing an error buffer failed");
    return out;
}

// Variant number and text of a serialised FilterError.
std::pair<int32_t, std::string> filterError(const std::string& bytes) {
    plugins_murel::ffi::WireReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const int32_t variant = reader.read_i32();
    std::string text = reader.read_text();
    reader.finish();
    return {variant, text};
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

bool supportedRate(uint32_t rate) {
    return rate == 8000 || rate == 16000 || rate == 24000 || rate == 32000 || rate == 44100 || rate == 48000;
}

bool supportedDuration(uint8_t ms) {
    return ms == 10 || ms == 15 || ms == 20 || ms == 30 || ms == 32;
}

// Calls the constructor and checks the outcome against the bytes. Returns the handle.
uint64_t construct(const std::vector<uint8_t>& settings) {
    FfiCallStatus status = freshStatus();
    const uint64_t handle = plugins_murel_ffi_fn_constructor_murelovrafilter_new(
        plugins_murel::ffi::buffer_from(settings), &status);
    const Outcome got = take(status);
    const std::string prefix = "Failed to convert arg 'settings':\n";
    const size_t n = settings.size();

    std::string expectText;
    int expectCode = 0;
    int32_t expectVariant = 0;
    const int32_t mode = n >= 4 ? static_cast<int32_t>(be32(settings, 0)) : 0;
    if (n < 4) {
        expectCode = 2;
        expectText = prefix + "not enough bytes remaining in buffer (" + std::to_string(n) + " < 4)";
    } else if (mode != 1 && mode != 2) {
        expectCode = 2;
        expectText = prefix + "Invalid OvraMode enum value: " + std::to_string(mode);
    } else if (n < kSettingsSize) {
        const size_t need = n < 8 ? 4 : n < 9 ? 1 : 4;
        const size_t have = n < 8 ? n - 4 : n < 9 ? 0 : n - 9;
        expectCode = 2;
        expectText = prefix + "not enough bytes remaining in buffer (" + std::to_string(have) + " < " +
                     std::to_string(need) + ")";
    } else if (n > kSettingsSize) {
        expectCode = 2;
        expectText = prefix + "junk data left in buffer after lifting (count: " + std::to_string(n - 13) + ")";
    } else {
        const uint32_t rate = be32(settings, 4);
        const uint8_t ms = settings[8];
        if (!supportedRate(rate)) {
            expectCode = 1;
            expectVariant = 2;
            expectText = "Unsupported sample rate: " + std::to_string(rate) + " Hz";
        } else if (!supportedDuration(ms)) {
            expectCode = 1;
            expectVariant = 3;
            expectText = "Unsupported frame duration: " + std::to_string(ms) + " ms";
        }
    }

    check(got.code == expectCode, "constructor: code " + std::to_string(got.code) + ", expected " +
                                      std::to_string(expectCode) + " (" + got.text + ")");
    check((handle != 0) == (expectCode == 0), "constructor: handle and status disagree");
    if (expectCode == 1) {
        const auto error = filterError(got.text);
        check(error.first == expectVariant && error.second == expectText,
              "constructor: FilterError " + std::to_string(error.first) + " '" + error.second + "'");
    } else if (expectCode == 2) {
        check(got.text == expectText, "constructor: '" + got.text + "', expected '" + expectText + "'");
    }
    return handle;
}

uint64_t clone(uint64_t handle) {
    FfiCallStatus status = freshStatus();
    plugins_murel_ffi_fn_clone_murelovrafilter(handle, &status);
    check(take(status).code == 0, "clone failed");
    return handle;
}

void release(uint64_t handle) {
    FfiCallStatus status = freshStatus();
    plugins_murel_ffi_fn_free_murelovrafilter(handle, &status);
    check(take(status).code == 0, "free failed");
}

// One descriptor argument as the fuzzer chose it, and what decoding it must give.
struct Descriptor {
    FfiBuffer buffer{0, 0, nullptr};
    bool decodes = false;  // a well-formed NativeInt16BufferMut
    bool malformed = false;  // fails with the "Failed to convert arg" text
    const char* refusal = nullptr;  // a well-formed descriptor that process refuses, and its text
    size_t offset = 0;
    size_t len = 0;
};

Descriptor makeDescriptor(Input& in, int16_t* pool) {
    Descriptor d;
    switch (in.u8() % 5) {
        case 0: {  // samples inside the pool
            d.offset = in.u16() % kPool;
            d.len = in.u16() % (std::min(kMaxLen, kPool - d.offset) + 1);
            const plugins_murel::NativeInt16BufferMut desc{
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pool + d.offset)), d.len};
            d.buffer = plugins_murel::ffi::buffer_from(plugins_murel::ffi::lower_native_buffer(desc));
            d.decodes = true;
            break;
        }
        case 1: {  // null pointer, any length
            const plugins_murel::NativeInt16BufferMut desc{0, in.u32()};
            d.buffer = plugins_murel::ffi::buffer_from(plugins_murel::ffi::lower_native_buffer(desc));
            d.decodes = true;
            d.refusal = "Foreign language passed a null pointer";
            break;
        }
        case 2: {  // raw bytes of any length but 16: a whole one could point anywhere
            size_t n = in.u8() % 24;
            if (n == 16) {
                n = 15;
            }
            std::vector<uint8_t> raw = in.take(n);
            raw.resize(n, 0xA5);
            d.buffer = plugins_murel::ffi::buffer_from(raw);
            d.malformed = true;
            break;
        }
        case 3:  // a byte buffer that breaks its own invariants
            d.buffer = FfiBuffer{0, static_cast<uint64_t>(in.u8()) + 1, nullptr};
            break;
        default: {  // samples at an odd address, refused with a text of its own
            d.offset = in.u16() % (kPool - 1);
            d.len = in.u16() % (std::min(kMaxLen, kPool - 1 - d.offset) + 1);
            const auto odd = reinterpret_cast<uintptr_t>(pool + d.offset) + 1;
            const plugins_murel::NativeInt16BufferMut desc{static_cast<uint64_t>(odd), d.len};
            d.buffer = plugins_murel::ffi::buffer_from(plugins_murel::ffi::lower_native_buffer(desc));
            d.decodes = true;
            d.refusal =
                "Foreign language passed a misaligned sample pointer (int16 samples need an address aligned to 2 bytes)";
            break;
        }
    }
    return d;
}

void processOp(uint64_t handle, Input& in, std::array<int16_t, kPool>& pool, bool packed) {
    Descriptor input = makeDescriptor(in, pool.data());
    Descriptor output = makeDescriptor(in, pool.data());
    static const std::array<int16_t, kPool> before = [] {
        std::array<int16_t, kPool> pattern;
        for (size_t i = 0; i < kPool; ++i) {
            pattern[i] = static_cast<int16_t>(i * 2654435761u >> 16);
        }
        return pattern;
    }();
    pool = before;

    FfiCallStatus status = freshStatus();
    if (packed) {
        const FfiPackedElement args[7] = {
            clone(handle),
            input.buffer.capacity,
            input.buffer.length,
            static_cast<FfiPackedElement>(reinterpret_cast<uintptr_t>(input.buffer.data)),
            output.buffer.capacity,
            output.buffer.length,
            static_cast<FfiPackedElement>(reinterpret_cast<uintptr_t>(output.buffer.data))};
        FfiPackedElement results[4];
        plugins_murel_ffi_packed_fn_method_murelovrafilter_process(args, results);
        std::memcpy(&status.code, &results[0], 1);
        status.error_buf = FfiBuffer{results[1], results[2], reinterpret_cast<uint8_t*>(results[3])};
        check(status.code != 0 || (results[1] == 0 && results[2] == 0), "packed success with an error buffer");
    } else {
        plugins_murel_ffi_fn_method_murelovrafilter_process(clone(handle), input.buffer, output.buffer, &status);
    }
    const Outcome got = take(status);

    int expectCode = 0;
    std::string expectText;
    if (!input.decodes) {
        expectCode = 2;
        expectText = input.malformed ? "Failed to convert arg 'input':\n" : "";
    } else if (!output.decodes) {
        expectCode = 2;
        expectText = output.malformed ? "Failed to convert arg 'output':\n" : "";
    } else if (input.refusal != nullptr || output.refusal != nullptr) {
        // The input is checked before the output.
        expectCode = 2;
        expectText = input.refusal != nullptr ? input.refusal : output.refusal;
    } else if (input.len != output.len) {
        expectCode = 1;
        expectText = "Frame size mismatch: expected " + std::to_string(input.len) + " samples, got " +
                     std::to_string(output.len);
    }
    check(got.code == expectCode, "process: code " + std::to_string(got.code) + ", expected " +
                                      std::to_string(expectCode) + " (" + got.text + ")");
    if (expectCode == 1) {
        const auto error = filterError(got.text);
        check(error.first == 4 && error.second == expectText, "process: FilterError '" + error.second + "'");
    } else if (expectCode == 2) {
        check(startsWith(got.text, expectText) && !got.text.empty(), "process: '" + got.text + "'");
        if (input.decodes && output.decodes) {
            check(got.text == expectText, "process: '" + got.text + "'");
        }
    }

    // Compared a range at a time (the check runs on every call); only a difference is
    // looked at sample by sample.
    const bool wrote = got.code == 0;
    const size_t outFrom = wrote ? output.offset : kPool;
    const size_t outTo = wrote ? output.offset + output.len : kPool;
    const bool same = std::memcmp(pool.data(), before.data(), outFrom * sizeof(int16_t)) == 0 &&
                      std::memcmp(pool.data() + outTo, before.data() + outTo, (kPool - outTo) * sizeof(int16_t)) == 0;
    if (!same) {
        for (size_t i = 0; i < kPool; ++i) {
            if ((i < outFrom || i >= outTo) && pool[i] != before[i]) {
                fail("process wrote sample " + std::to_string(i) + " outside its output");
            }
        }
    }
}

void levelOp(uint64_t handle, Input& in) {
    const uint32_t bits = in.u32();
    float level;
    std::memcpy(&level, &bits, sizeof level);
    FfiCallStatus status = freshStatus();
    plugins_murel_ffi_fn_method_murelovrafilter_set_noise_suppression_level(clone(handle), level, &status);
    check(take(status).code == 0, "set_noise_suppression_level failed");
}

void closeOp(uint64_t handle) {
    FfiCallStatus status = freshStatus();
    plugins_murel_ffi_fn_method_murelovrafilter_close_session(clone(handle), &status);
    check(take(status).code == 0, "close_session failed");
}

// A filter for inputs whose settings were refused; it also keeps the SDK initialised
// across inputs, so that each input does not pay for a global initialisation.
uint64_t residentFilter = 0;

// Filters kept between inputs, by mode, rate and duration. Never destroyed, so that the
// leak check at exit still finds the filters through it.
using KeptFilters = std::map<std::tuple<int32_t, uint32_t, uint8_t>, uint64_t>;
MUREL::COMMON::NeverDestroyed<KeptFilters> keptFilters;

constexpr uint8_t kNewFilter = 255;
constexpr uint8_t kCloseOp = 5;
constexpr int kRebuildEvery = 64;

// Inputs since one was last allowed a new filter or session.
int sinceRebuild = kRebuildEvery;

bool mayRebuild() {
    if (sinceRebuild < kRebuildEvery) {
        return false;
    }
    sinceRebuild = 0;
    return true;
}

float levelOf(const std::vector<uint8_t>& settings) {
    const uint32_t bits = be32(settings, 9);
    float level;
    std::memcpy(&level, &bits, sizeof level);
    return level;
}

// The filter an input runs on, and whether the input owns it (and releases it at its end).
struct Target {
    uint64_t handle;
    bool owned;
};

Target filterFor(const std::vector<uint8_t>& settings, bool fresh) {
    const bool accepted = settings.size() == kSettingsSize && supportedRate(be32(settings, 4)) &&
                          supportedDuration(settings[8]) && (be32(settings, 0) == 1 || be32(settings, 0) == 2);
    if (!accepted || (fresh && mayRebuild())) {
        const uint64_t created = construct(settings);
        return created != 0 ? Target{created, true} : Target{residentFilter, false};
    }
    const auto key = std::make_tuple(static_cast<int32_t>(be32(settings, 0)), be32(settings, 4), settings[8]);
    auto kept = keptFilters->find(key);
    if (kept == keptFilters->end()) {
        kept = keptFilters->emplace(key, construct(settings)).first;
        check(kept->second != 0, "a filter with accepted settings could not be created");
    } else {
        // A kept filter starts the input at the level its settings give, as a new one would.
        FfiCallStatus status = freshStatus();
        plugins_murel_ffi_fn_method_murelovrafilter_set_noise_suppression_level(clone(kept->second),
                                                                                levelOf(settings), &status);
        check(take(status).code == 0, "set_noise_suppression_level failed");
    }
    return Target{kept->second, false};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plugins_murel::MurelOvraFilterSettings settings;
    settings.mode = plugins_murel::OvraMode::VoiceIsolationTelephony;
    settings.sample_rate = 8000;
    settings.frame_duration_ms = 10;
    settings.noise_suppression_level = 100.0f;
    residentFilter = construct(plugins_murel::ffi::lower_settings(settings));
    check(residentFilter != 0, "the resident filter could not be created");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    ++sinceRebuild;
    const uint8_t lengthByte = in.u8();
    const bool fresh = lengthByte == kNewFilter;
    const std::vector<uint8_t> settings = in.take(fresh ? kSettingsSize : lengthByte % 24);
    const Target target = filterFor(settings, fresh);

    static std::array<int16_t, kPool> pool;
    bool closed = false;
    for (int op = 0; op < kMaxOps && !in.empty(); ++op) {
        const uint8_t code = in.u8();
        if (code == kCloseOp) {
            // The next process builds a new session: once per input is enough.
            if (!closed && (target.owned || mayRebuild())) {
                closeOp(target.handle);
                closed = true;
            }
            continue;
        }
        switch (code % 8) {
            case 3:
            case 7:
                processOp(target.handle, in, pool, true);
                break;
            case 4:
            case 5:
                levelOp(target.handle, in);
                break;
            default:
                processOp(target.handle, in, pool, false);
                break;
        }
    }
    if (target.owned) {
        release(target.handle);
    }
    return 0;
}
