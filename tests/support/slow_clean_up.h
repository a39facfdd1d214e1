#pragma once

// For child programs that exit while their threads still work: an object that stands
// for the host's own clean-up at exit, which takes a while (flushing logs, closing
// devices). Define one at namespace scope in the program's main source file: made
// before the library's static objects, it is destroyed after them, and the threads
// keep working meanwhile.

#include <chrono>
#include <cstdlib>
#include <thread>

// Present in builds with AddressSanitizer: whether it has reported an error.
extern "C" int __asan_report_present() __attribute__((weak));

namespace murel_test {

struct SlowCleanUp {
    // A report of the sanitizer that is still being written when the process ends
    // would not change its status: the report gets time to finish (the sanitizer then
    // ends the process itself), and the status says so in any case.
    ~SlowCleanUp() {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (__asan_report_present != nullptr && __asan_report_present() != 0) {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::_Exit(1);
        }
    }
};

}  // namespace murel_test
