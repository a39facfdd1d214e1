/*
 * Tests the library's exported C interface: the fixed checksums and contract version, the
 * byte-buffer lifecycle (alloc, reserve, from_bytes, free), and how failures are reported. A bare
 * UTF-8 message comes with code 2 and a serialised FilterError with code 1. Packed forms are
 * exercised too, which write their status into 8-byte result elements, along with argument
 * decoding failures, metadata strings and Arc handle reference counts. Settings are built with
 * lower_settings and buffer_from and handed to calls that consume them. Error buffers are read and
 * then freed through ffibuffer_free by the take helpers, so leak checking can catch any buffer
 * that is left over.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "murel_ffi.h"
#include "murel_ffi_arc.h"
#include "murel_ffi_wire.h"

using plugins_murel::MurelOvraFilterSettings;
using plugins_murel::OvraMode;
using plugins_murel::ffi::buffer_from;
using plugins_murel::ffi::lower_settings;

namespace {

FfiCallStatus freshStatus() {
    // A zeroed status: code 0 and an empty error buffer, so a test can see whether a call wrote
    // it.
    return FfiCallStatus{0, FfiBuffer{0, 0, nullptr}};
}

// Reads and frees the status's error buffer.
std::vector<uint8_t> takeError(FfiCallStatus& status) {
    // The bytes are copied out before the library frees the buffer.
    std::vector<uint8_t> bytes(status.error_buf.data, status.error_buf.data + status.error_buf.length);
    FfiCallStatus freeStatus = freshStatus();
    plugins_murel_ffi_ffibuffer_free(status.error_buf, &freeStatus);
    EXPECT_EQ(freeStatus.code, 0);
    // Clearing the buffer keeps a later take on the same status from freeing it a second time.
    status.error_buf = FfiBuffer{0, 0, nullptr};
    return bytes;
}

// Used for code 2, whose error buffer is the message's raw UTF-8 bytes.
std::string takeMessage(FfiCallStatus& status) {
    const std::vector<uint8_t> bytes = takeError(status);
    return std::string(bytes.begin(), bytes.end());
}

// Variant number and display text of a serialised FilterError.
std::pair<int32_t, std::string> takeFilterError(FfiCallStatus& status) {
    const std::vector<uint8_t> bytes = takeError(status);
    // The buffer holds a 32-bit variant followed by the text, read in that order.
    plugins_murel::ffi::WireReader reader(bytes.data(), bytes.size());
    const int32_t variant = reader.read_i32();
    std::string text = reader.read_text();
    reader.finish();
    return {variant, text};
}

// Level is fixed at 100; only rate, duration and mode vary. The returned buffer is meant to be
// passed to a call that consumes it.
FfiBuffer settingsBuffer(uint32_t rate, uint8_t duration, OvraMode mode = OvraMode::VoiceIsolation) {
    MurelOvraFilterSettings settings;
    settings.mode = mode;
    settings.sample_rate = rate;
    settings.frame_duration_ms = duration;
    settings.noise_suppression_level = 100.0f;
    return buffer_from(lower_settings(settings));
}

}  // namespace

// Hosts compare these against their header constants before any other call (as check_contract in
// the C host does), so any change here makes them refuse the library.
TEST(FfiExports, ChecksumsAndContractVersionAreFixed) {
    EXPECT_EQ(plugins_murel_ffi_checksum_constructor_murelovrafilter_new(), 19863);
    EXPECT_EQ(plugins_murel_ffi_checksum_method_murelovrafilter_process(), 33918);
    EXPECT_EQ(plugins_murel_ffi_checksum_method_murelovrafilter_set_noise_suppression_level(), 55523);
    EXPECT_EQ(plugins_murel_ffi_checksum_method_murelovrafilter_close_session(), 13032);
    EXPECT_EQ(plugins_murel_ffi_contract_version(), 30u);
}

TEST(FfiExports, ByteBufferLifecycle) {
    FfiCallStatus status = freshStatus();
    // Zero is a valid size: the call succeeds with an empty buffer.
    FfiBuffer empty = plugins_murel_ffi_ffibuffer_alloc(0, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(empty.length, 0u);

    FfiBuffer grown = plugins_murel_ffi_ffibuffer_reserve(empty, 10, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_GE(grown.capacity, 10u);
    EXPECT_EQ(grown.length, 0u);
    plugins_murel_ffi_ffibuffer_free(grown, &status);
    EXPECT_EQ(status.code, 0);

    // alloc fills its bytes with zeros, unlike reserve, which only adds capacity.
    FfiBuffer zeros = plugins_murel_ffi_ffibuffer_alloc(5, &status);
    ASSERT_EQ(zeros.length, 5u);
    EXPECT_EQ(std::vector<uint8_t>(zeros.data, zeros.data + 5), std::vector<uint8_t>(5, 0));
    zeros.data[0] = 9;
    // Reserve counts from the current length: 5 + 100 gives a capacity of at least 105, keeping
    // the contents and length. The old buffer is consumed, so only kept is freed.
    FfiBuffer kept = plugins_murel_ffi_ffibuffer_reserve(zeros, 100, &status);
    EXPECT_GE(kept.capacity, 105u);
    EXPECT_EQ(kept.length, 5u);
    EXPECT_EQ(kept.data[0], 9);
    plugins_murel_ffi_ffibuffer_free(kept, &status);

    const uint8_t host[] = {1, 2, 3};
    // from_bytes copies: the result points elsewhere but holds the same bytes.
    FfiBuffer copy = plugins_murel_ffi_ffibuffer_from_bytes(ForeignBytes{3, host}, &status);
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(copy.length, 3u);
    EXPECT_NE(copy.data, host);
    EXPECT_EQ(std::memcmp(copy.data, host, 3), 0);
    plugins_murel_ffi_ffibuffer_free(copy, &status);

    // A null pointer with length 0 is accepted and gives a null data pointer with no error buffer.
    FfiBuffer none = plugins_murel_ffi_ffibuffer_from_bytes(ForeignBytes{0, nullptr}, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(status.error_buf.data, nullptr);
}

// Each bad buffer argument must give code 2 and a message. An empty expected message means only
// that some text came back.
TEST(FfiExports, BadByteBuffersEndInCodeTwo) {
    const uint8_t host[] = {1};
    uint8_t byte = 0;
    struct Case {
        const char* name;
        std::function<void(FfiCallStatus*)> call;
        std::string message;
    };
    const Case cases[] = {
        {"negative length", [&](FfiCallStatus* s) { plugins_murel_ffi_ffibuffer_from_bytes(ForeignBytes{-1, host}, s); },
         "bytes length negative or overflowed"},
        {"null with length", [&](FfiCallStatus* s) { plugins_murel_ffi_ffibuffer_from_bytes(ForeignBytes{4, nullptr}, s); },
         "null ForeignBytes had non-zero length"},
        {"free null with capacity",
         [&](FfiCallStatus* s) { plugins_murel_ffi_ffibuffer_free(FfiBuffer{8, 0, nullptr}, s); }, ""},
        {"reserve length over capacity",
         [&](FfiCallStatus* s) { plugins_murel_ffi_ffibuffer_reserve(FfiBuffer{1, 2, &byte}, 1, s); }, ""},
    };
    for (const Case& c : cases) {
        FfiCallStatus status = freshStatus();
        c.call(&status);
        EXPECT_EQ(status.code, 2) << c.name;
        const std::string message = takeMessage(status);
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message) << c.name;
        } else {
            EXPECT_FALSE(message.empty()) << c.name;
        }
    }
}

namespace {

// Sanitizer runtimes end the process on an allocation this large instead of failing it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHugeAllocationsFail = false;
#else
constexpr bool kHugeAllocationsFail = true;
#endif

// Fills a large stretch of the stack below the caller with 0x41, as a host's earlier
// work leaves it, so that a result slot the library fails to write shows up.
__attribute__((noinline)) void dirtyStack() {
    // Volatile keeps the 16 KiB fill from being optimised away.
    volatile uint8_t junk[16384];
    for (size_t i = 0; i < sizeof junk; ++i) {
        junk[i] = 0x41;
    }
}

// Calls fn through a pointer the optimiser cannot see through, with the result slot a
// local of this frame, which lies in the stretch that dirtyStack() filled when it is
// called right before from the same function. The slot is copied out rather than
// returned, so that it is not the caller's own (clean) result slot.
template <typename... Args>
__attribute__((noinline)) FfiBuffer callOnDirtyStack(FfiBuffer (*fn)(Args..., FfiCallStatus*), Args... args,
                                                     FfiCallStatus* status) {
    // A volatile function pointer keeps the compiler from inlining or reasoning about the callee.
    FfiBuffer (*volatile target)(Args..., FfiCallStatus*) = fn;
    FfiBuffer slot = target(args..., status);
    // Letting the slot's address escape with a memory clobber keeps it a real stack object in this
    // frame.
    asm volatile("" : : "r"(&slot) : "memory");
    FfiBuffer copy;
    // memcpy copies every byte of the slot, including any the callee left unwritten.
    std::memcpy(&copy, &slot, sizeof copy);
    return copy;
}

}  // namespace

// Every failing buffer call must return {0, 0, null}, whatever bytes the stack held before, and
// also when given no status. With a status, it must also set code 2 and leave a message.
TEST(FfiExports, FailedBufferCallsReturnAnEmptyBufferWhateverTheStackHeld) {
    const uint8_t host[] = {1};
    uint8_t byte = 0;
    // 2^62 bytes; these cases are skipped under sanitizers, per kHugeAllocationsFail.
    const uint64_t huge = uint64_t{1} << 62;
    struct Case {
        const char* name;
        bool runs;
        std::function<FfiBuffer(FfiCallStatus*)> call;
    };
    // Each call makes a buffer to hand over itself, so that every case starts from a
    // fresh one; the library takes it and frees it on failure.
    auto owned = [] {
        FfiCallStatus status = freshStatus();
        return plugins_murel_ffi_ffibuffer_alloc(4, &status);
    };
    const Case cases[] = {
        {"alloc 2^62", kHugeAllocationsFail,
         [&](FfiCallStatus* s) {
             dirtyStack();
             return callOnDirtyStack<uint64_t>(plugins_murel_ffi_ffibuffer_alloc, huge, s);
         }},
        {"from_bytes length -1", true,
         [&](FfiCallStatus* s) {
             dirtyStack();
             return callOnDirtyStack<ForeignBytes>(plugins_murel_ffi_ffibuffer_from_bytes, ForeignBytes{-1, host}, s);
         }},
        {"from_bytes null with length", true,
         [&](FfiCallStatus* s) {
             dirtyStack();
             return callOnDirtyStack<ForeignBytes>(plugins_murel_ffi_ffibuffer_from_bytes, ForeignBytes{4, nullptr}, s);
         }},
        {"reserve 2^64-1", true,
         [&](FfiCallStatus* s) {
             const FfiBuffer buffer = owned();
             dirtyStack();
             // Adding 2^64-1 to a length of 4 cannot fit in 64 bits; this case runs under
             // sanitizers too.
             return callOnDirtyStack<FfiBuffer, uint64_t>(plugins_murel_ffi_ffibuffer_reserve, buffer,
                                                          std::numeric_limits<uint64_t>::max(), s);
         }},
        {"reserve 2^62", kHugeAllocationsFail,
         [&](FfiCallStatus* s) {
             const FfiBuffer buffer = owned();
             dirtyStack();
             return callOnDirtyStack<FfiBuffer, uint64_t>(plugins_murel_ffi_ffibuffer_reserve, buffer, huge, s);
         }},
        {"reserve invalid buffer", true,
         [&](FfiCallStatus* s) {
             dirtyStack();
             return callOnDirtyStack<FfiBuffer, uint64_t>(plugins_murel_ffi_ffibuffer_reserve, FfiBuffer{1, 2, &byte},
                                                          1, s);
         }},
    };
    for (const Case& c : cases) {
        if (!c.runs) {
            continue;
        }
        SCOPED_TRACE(c.name);
        // Each case runs twice, since a null status pointer must still give the empty result.
        for (const bool withStatus : {true, false}) {
            SCOPED_TRACE(withStatus ? "with status" : "without status");
            FfiCallStatus status = freshStatus();
            const FfiBuffer got = c.call(withStatus ? &status : nullptr);
            EXPECT_EQ(got.capacity, 0u);
            EXPECT_EQ(got.length, 0u);
            EXPECT_EQ(got.data, nullptr);
            if (withStatus) {
                EXPECT_EQ(status.code, 2);
                EXPECT_FALSE(takeMessage(status).empty());
            }
        }
    }
}

// A null argument array must still produce a complete status. Constructor results put the handle
// in element 0 and the status from element 1; method results start the status at element 0. The
// 0xAB fill shows any element left unwritten.
TEST(FfiExports, PackedFormsWithoutArgumentsStillWriteTheWholeStatus) {
    using Packed = void (*)(const FfiPackedElement*, FfiPackedElement*);
    const struct {
        const char* name;
        Packed call;
        size_t statusAt;  // the constructor writes the handle first
    } forms[] = {
        {"new", plugins_murel_ffi_packed_fn_constructor_murelovrafilter_new, 1},
        {"process", plugins_murel_ffi_packed_fn_method_murelovrafilter_process, 0},
        {"set_noise_suppression_level", plugins_murel_ffi_packed_fn_method_murelovrafilter_set_noise_suppression_level,
         0},
        {"close_session", plugins_murel_ffi_packed_fn_method_murelovrafilter_close_session, 0},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        FfiPackedElement results[5];
        std::memset(results, 0xAB, sizeof results);
        form.call(nullptr, results);
        if (form.statusAt == 1) {
            EXPECT_EQ(results[0], 0u) << "no handle";
        }
        const FfiPackedElement* packed = results + form.statusAt;
        // Only the low byte of the element holds the code.
        ASSERT_EQ(packed[0] & 0xFF, 2u);
        FfiCallStatus status = freshStatus();
        // The three elements after the code are the error buffer's capacity, length and data
        // pointer, in that order.
        status.error_buf = FfiBuffer{packed[1], packed[2], reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(packed[3]))};
        EXPECT_EQ(takeMessage(status), "Foreign language passed a null packed argument array");

        // With nowhere to write, the call must return without writing anything.
        form.call(nullptr, nullptr);  // nowhere to write: nothing happens
    }
}

TEST(FfiExports, ConstructorRefusesSettingsThatDoNotDecode) {
    // Lowered default settings are 13 bytes (4 mode, 4 rate, 1 duration, 4 level), so twelve bytes
    // leaves 3 for the 4-byte level: "(3 < 4)".
    std::vector<uint8_t> twelve = lower_settings(MurelOvraFilterSettings{});
    twelve.pop_back();
    std::vector<uint8_t> fourteen = lower_settings(MurelOvraFilterSettings{});
    fourteen.push_back(0);
    std::vector<uint8_t> mode3 = lower_settings(MurelOvraFilterSettings{});
    // Mode is the big-endian 32-bit value at offset 0, so byte 3 is its low byte.
    mode3[3] = 3;
    const struct {
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {twelve, "Failed to convert arg 'settings':\nnot enough bytes remaining in buffer (3 < 4)"},
        {fourteen, "Failed to convert arg 'settings':\njunk data left in buffer after lifting (count: 1)"},
        {mode3, "Failed to convert arg 'settings':\nInvalid OvraMode enum value: 3"},
    };
    for (const auto& c : cases) {
        FfiCallStatus status = freshStatus();
        EXPECT_EQ(plugins_murel_ffi_fn_constructor_murelovrafilter_new(buffer_from(c.bytes), &status), 0u);
        EXPECT_EQ(status.code, 2);
        EXPECT_EQ(takeMessage(status), c.message);
    }
}

// Settings that decode but are unsupported give code 1 with a FilterError. Rate is checked before
// duration, so 12000 Hz with 40 ms reports the rate (variant 2).
TEST(FfiExports, ConstructorReportsUnsupportedSettingsAsFilterErrors) {
    const struct {
        uint32_t rate;
        uint8_t duration;
        int32_t variant;
        const char* text;
    } cases[] = {
        {12000, 10, 2, "Unsupported sample rate: 12000 Hz"},
        {48000, 40, 3, "Unsupported frame duration: 40 ms"},
        {12000, 40, 2, "Unsupported sample rate: 12000 Hz"},
        {96000, 10, 2, "Unsupported sample rate: 96000 Hz"},
    };
    for (const auto& c : cases) {
        FfiCallStatus status = freshStatus();
        EXPECT_EQ(plugins_murel_ffi_fn_constructor_murelovrafilter_new(settingsBuffer(c.rate, c.duration), &status),
                  0u);
        ASSERT_EQ(status.code, 1);
        const auto error = takeFilterError(status);
        EXPECT_EQ(error.first, c.variant);
        EXPECT_EQ(error.second, c.text);
    }
}

TEST(FfiExports, PackedConstructorWritesTheWholeStatus) {
    // 12000 Hz decodes but is unsupported, so the constructor fails with code 1.
    const FfiBuffer settings = settingsBuffer(12000, 10);
    const FfiPackedElement args[3] = {settings.capacity, settings.length,
                                      static_cast<FfiPackedElement>(reinterpret_cast<uintptr_t>(settings.data))};
    FfiPackedElement results[5];
    std::memset(results, 0xAB, sizeof results);
    plugins_murel_ffi_packed_fn_constructor_murelovrafilter_new(args, results);
    EXPECT_EQ(results[0], 0u);
    EXPECT_EQ(results[1] & 0xFF, 1u);
    // The upper seven bytes of the code's element keep the 0xAB fill.
    EXPECT_EQ(results[1] >> 8, 0xABABABABABABABu) << "only the code's first byte is written";
    FfiCallStatus status = freshStatus();
    status.code = 1;
    status.error_buf = FfiBuffer{results[2], results[3], reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(results[4]))};
    EXPECT_EQ(takeFilterError(status).second, "Unsupported sample rate: 12000 Hz");
}

TEST(FfiExports, MethodsOnANullHandleFailWithoutCrashing) {
    // Handle 0 must be refused with code 2, never dereferenced.
    FfiCallStatus status = freshStatus();
    plugins_murel_ffi_fn_method_murelovrafilter_close_session(0, &status);
    EXPECT_EQ(status.code, 2);
    takeMessage(status);

    status = freshStatus();
    plugins_murel_ffi_fn_free_murelovrafilter(0, &status);
    EXPECT_EQ(status.code, 2);
    takeMessage(status);

    // Packed forms always write a complete status, also on success paths not reached here.
    const FfiPackedElement args[2] = {0, 0};
    FfiPackedElement results[4] = {};
    plugins_murel_ffi_packed_fn_method_murelovrafilter_set_noise_suppression_level(args, results);
    EXPECT_EQ(results[0] & 0xFF, 2u);
    status.error_buf = FfiBuffer{results[1], results[2], reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(results[3]))};
    EXPECT_FALSE(takeMessage(status).empty());
}

TEST(FfiExports, ProcessFreesItsArgumentBuffersWhenDecodingFails) {
    // Leak checking (ASan) catches an output buffer left behind by a failed input.
    std::vector<uint8_t> fifteen(15, 0);
    // A sample descriptor is two 8-byte values, so fifteen bytes leaves 7 for the second one: "(7
    // < 8)".
    std::vector<uint8_t> sixteen(16, 0);
    FfiCallStatus status = freshStatus();
    plugins_murel_ffi_fn_method_murelovrafilter_process(0, buffer_from(fifteen), buffer_from(sixteen), &status);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(takeMessage(status), "Failed to convert arg 'input':\nnot enough bytes remaining in buffer (7 < 8)");

    status = freshStatus();
    // Swapping the buffers makes the second argument fail, while the first has already decoded.
    plugins_murel_ffi_fn_method_murelovrafilter_process(0, buffer_from(sixteen), buffer_from(fifteen), &status);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(takeMessage(status), "Failed to convert arg 'output':\nnot enough bytes remaining in buffer (7 < 8)");
}

TEST(FfiExports, MetadataDescribesTheInterface) {
    // Metadata strings carry the interface's doc text and, for the constructor, its checksum.
    EXPECT_NE(std::strstr(plugins_murel_ffi_metadata_object_murelovrafilter,
                          "Murel Ovra noise filter exposed across the FFI boundary."),
              nullptr);
    EXPECT_NE(std::strstr(plugins_murel_ffi_metadata_method_murelovrafilter_set_noise_suppression_level,
                          "Update the noise suppression level (0.0..=100.0) applied to subsequent frames."),
              nullptr);
    EXPECT_NE(std::strstr(plugins_murel_ffi_metadata_record_nativeint16buffermut, "Pointer to the buffer."), nullptr);
    EXPECT_NE(std::strstr(plugins_murel_ffi_metadata_constructor_murelovrafilter_new, "\"checksum\":19863"), nullptr);
}

namespace {

// Counts its own destructions through the pointer it was given.
struct Tracked {
    explicit Tracked(int* destroyed) : destroyedCount(destroyed) {}
    ~Tracked() { ++*destroyedCount; }
    int* destroyedCount;
};

}  // namespace

TEST(FfiHandles, LastReleaseDestroysTheObject) {
    using plugins_murel::ffi::Arc;
    int destroyed = 0;
    // into_handle builds a Tracked from &destroyed and starts the strong count at 1; the handle is
    // aligned like the object.
    const uint64_t handle = Arc<Tracked>::into_handle(&destroyed);
    EXPECT_EQ(handle % alignof(Tracked), 0u);
    EXPECT_EQ(Arc<Tracked>::strong_count(handle), 1);
    // Two clones raise the count to 3, so it takes three releases before the destructor runs.
    Arc<Tracked>::clone(handle);
    Arc<Tracked>::clone(handle);
    Arc<Tracked>::release(handle);
    Arc<Tracked>::release(handle);
    EXPECT_EQ(destroyed, 0);
    Arc<Tracked>::release(handle);
    EXPECT_EQ(destroyed, 1);
}
