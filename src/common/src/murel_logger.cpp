#include "murel_logger.h"
#include "murel_never_destroyed.h"

#include <utility>

namespace Murel {

std::string formatString(const std::string& format, const std::vector<std::string>& args) {
    std::string result;
    size_t readPosition = 0;
    for (const std::string& arg : args) {
        const size_t placeholder = format.find("{}", readPosition);
        if (placeholder == std::string::npos) {
            break;  // later arguments have no placeholder left either
        }
        result.append(format, readPosition, placeholder - readPosition);
        result.append(arg);
        readPosition = placeholder + 2;
    }
    result.append(format, readPosition, std::string::npos);
    return result;
}

Logger::Logger(LogCallback callback, LogLevel level) : callback(std::move(callback)), threshold(level) {}

void Logger::setCallback(LogCallback newCallback) {
    std::lock_guard<std::mutex> lock(mutex);
    callback.swap(newCallback);
    // Destroy the old callback while no message can be running through it.
    newCallback = nullptr;
}

void Logger::setLogLevel(LogLevel level) { threshold.exchange(level); }

bool Logger::isEnabled(LogLevel level) { return level != kLogLevelOff && level >= threshold.load(); }

void Logger::logImpl(LogLevel level, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    if (callback && isEnabled(level)) {
        callback(message, level);
    }
}

// Both loggers live until the process is gone: a call still running on another thread
// while it exits may log.
namespace AudioSdk {
std::shared_ptr<ILogger> getLogger() {
    static const MUREL::COMMON::NeverDestroyed<std::shared_ptr<ILogger>> instance(
        std::make_shared<Logger>(LogCallback(), kLogLevelOff));
    return *instance;
}
}  // namespace AudioSdk

}  // namespace Murel

namespace MUREL {
namespace COMMON {
std::shared_ptr<Murel::ILogger> getLogger() {
    static const NeverDestroyed<std::shared_ptr<Murel::ILogger>> instance(
        std::make_shared<Murel::Logger>(Murel::LogCallback(), Murel::kLogLevelOff));
    return *instance;
}
}  // namespace COMMON
}  // namespace MUREL
