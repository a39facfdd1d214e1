#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace Murel {

// Plain 32-bit level so that numbers pass unchanged between the layers.
// 4 is the level of every message the system logs; 6 means off.
using LogLevel = std::int32_t;

constexpr LogLevel kLogLevelError = 4;
constexpr LogLevel kLogLevelOff = 6;

using LogCallback = std::function<void(const std::string&, LogLevel)>;

// Each argument replaces the next "{}" of the format, left to right. Surplus
// arguments are dropped; surplus placeholders stay. Only the format is searched.
std::string formatString(const std::string& format, const std::vector<std::string>& args);

template <typename... Args>
std::string formatString(const std::string& format, const Args&... args) {
    std::vector<std::string> texts;
    texts.reserve(sizeof...(Args));
    auto toText = [&texts](const auto& arg) {
        std::ostringstream stream;
        stream << arg;
        texts.push_back(stream.str());
    };
    (toText(args), ...);
    return formatString(format, texts);
}

class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void setCallback(LogCallback callback) = 0;
    virtual void setLogLevel(LogLevel level) = 0;
    virtual bool isEnabled(LogLevel level) = 0;
    virtual void logImpl(LogLevel level, const std::string& message) = 0;

    // The message is built even when it will not be delivered.
    template <typename Format, typename... Args>
    void log(LogLevel level, const Format& format, const Args&... args) {
        std::string text(format);
        if constexpr (sizeof...(Args) == 0) {
            logImpl(level, text);
        } else {
            logImpl(level, formatString(text, args...));
        }
    }
};

class Logger : public ILogger {
public:
    Logger(LogCallback callback, LogLevel level);

    void setCallback(LogCallback callback) override;
    void setLogLevel(LogLevel level) override;
    bool isEnabled(LogLevel level) override;
    // Runs the callback synchronously with the mutex held: a callback must not
    // log through the same logger (the mutex is not recursive).
    void logImpl(LogLevel level, const std::string& message) override;

private:
    LogCallback callback;
    std::atomic<LogLevel> threshold;
    std::mutex mutex;
};

namespace AudioSdk {
// Session logger: used by the C entry points and sessions.
std::shared_ptr<ILogger> getLogger();
}  // namespace AudioSdk

}  // namespace Murel

namespace MUREL {
namespace COMMON {
// Engine logger: used by the engine core and its initialisation.
std::shared_ptr<Murel::ILogger> getLogger();
}  // namespace COMMON
}  // namespace MUREL
