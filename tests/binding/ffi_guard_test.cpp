/*
 * Runs bodies under the guarded barrier and checks that a normal return or any thrown fault ends
 * in the status code, the error text, the value returned and the log records. Log output is
 * captured by installing a sink, which is removed again at the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "murel_binding_log.h"
#include "murel_ffi_guard.h"

// The barrier that every exported function runs its body in, driven with each kind of
// fault.

using plugins_murel::ffi::guarded;

namespace {

// Holds the formatted log lines the sink receives; it is cleared before each case.
std::vector<std::string> records;

// Formats each record as level word, target and message, so one string comparison checks all
// three.
void collect(plugins_murel::log::Level level, const char* target, const std::string& message) {
    records.push_back(std::string(level == plugins_murel::log::Level::Error ? "error " : "debug ") + target + " " +
                      message);
}

// Frees the error buffer with the library's own free function after copying its text.
std::string takeText(FfiCallStatus& status) {
    std::string text(reinterpret_cast<const char*>(status.error_buf.data), status.error_buf.length);
    plugins_murel::ffi::free_buffer(status.error_buf);
    return text;
}

}  // namespace

TEST(FfiGuard, EveryFaultEndsInTheStatus) {
    MUREL::COMMON::AssertInfo info;
    info.expression = "Invalid output size";
    info.file = "src/frame_processors/nc/src/murel_nc_maincleaner";
    info.line = "282";
    const std::string assertText = "Assertion failed: Invalid output size "
                                   "(src/frame_processors/nc/src/murel_nc_maincleaner:282)";

    // Whenever the body throws, guarded returns the fallback -1 and sets code 2. Only an assertion
    // failure is also logged as an error, with the same text it puts in the status.
    const struct {
        const char* what;
        std::function<int(FfiCallStatus*)> body;
        int result;
        int code;
        std::string text;
        std::vector<std::string> logged;
    } cases[] = {
        {"no fault", [](FfiCallStatus*) { return 5; }, 5, 0, "", {}},
        {"std::exception", [](FfiCallStatus*) -> int { throw std::invalid_argument("bad"); }, -1, 2, "bad", {}},
        {"other exception", [](FfiCallStatus*) -> int { throw 42; }, -1, 2, "Unexpected fault inside the library", {}},
        {"failed check", [&](FfiCallStatus*) -> int { throw MUREL::COMMON::TavikAssertException(info); }, -1, 2,
         assertText, {"error plugins_murel::ffi " + assertText}},
    };
    plugins_murel::log::set_sink(collect);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        records.clear();
        // Each case starts from success with an empty buffer, so any change comes from guarded
        // itself.
        FfiCallStatus status{FFI_CALL_SUCCESS, FfiBuffer{0, 0, nullptr}};
        EXPECT_EQ(guarded(&status, -1, c.body), c.result);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(takeText(status), c.text);
        EXPECT_EQ(records, c.logged);

        // Without a status the outcome is the same and nothing leaks.
        EXPECT_EQ(guarded(nullptr, -1, c.body), c.result);
    }
    plugins_murel::log::set_sink(nullptr);
}
