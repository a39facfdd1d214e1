/*
 * Holds one process-wide log sink in an atomic and forwards each record to it, dropping records
 * while no sink is set.
 */
#include "murel_binding_log.h"

#include <atomic>

namespace plugins_murel {
namespace log {

namespace {
std::atomic<Sink> currentSink{nullptr};
}  // namespace

void set_sink(Sink sink) {
    currentSink.store(sink, std::memory_order_release);
}

void record(Level level, const char* target, const std::string& message) {
    if (Sink sink = currentSink.load(std::memory_order_acquire)) {
        sink(level, target, message);
    }
}

}  // namespace log
}  // namespace plugins_murel
