// A program that leaves while its threads still make tensors, as a host does whose
// main returns while its audio threads run: default and moved-from tensors take the
// empty shape, which must still be there while exit() runs the static destructors.
//
// Run by tensor_exit_test.cpp as a subprocess; it must end with status 0.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "murel_tensor.h"
#include "support/slow_clean_up.h"

namespace {

constexpr int kThreads = 4;

std::atomic<int> started{0};
std::atomic<long> made{0};

// Destroyed after the library's static objects, 50 ms later than they are.
murel_test::SlowCleanUp slowCleanUp;

void makeTensors() {
    started.fetch_add(1);
    for (;;) {
        MUREL::BLAS::Tensor empty;
        MUREL::BLAS::Tensor moved(std::move(empty));
        empty = std::move(moved);
        made.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

int main() {
    for (int i = 0; i < kThreads; ++i) {
        std::thread(makeTensors).detach();
    }
    while (started.load() < kThreads || made.load() < 1000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::exit(0);
}
