#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "murel_logger.h"

namespace MUREL {
class SDK;
}

namespace Murel {
namespace AudioSdk {

// Values are the rate in Hz and the duration in ms.
enum class SamplingRate : std::uint32_t {};
enum class FrameDuration : std::uint32_t {};

// Owner of the process's one engine object.
class ITavikAdapter {
public:
    virtual ~ITavikAdapter() = default;
    virtual void init(const std::wstring& workingPath) = 0;
    virtual void destroy() = 0;
    virtual std::weak_ptr<MUREL::SDK> getTavik() const = 0;
    virtual bool isSupportedSampleRate(SamplingRate rate) = 0;
    virtual bool isSupportedFrameDuration(FrameDuration duration) = 0;
};

class TavikAdapter : public ITavikAdapter {
public:
    static std::shared_ptr<TavikAdapter> getInstance();

    void init(const std::wstring& workingPath) override;
    void destroy() override;
    std::weak_ptr<MUREL::SDK> getTavik() const override;
    // Narrower than what a stream descriptor accepts: no 12000 Hz, no 40 ms.
    bool isSupportedSampleRate(SamplingRate rate) override;
    bool isSupportedFrameDuration(FrameDuration duration) override;

private:
    std::shared_ptr<MUREL::SDK> tavik;
};

using SessionLogCallback = std::function<void(const std::string&, Murel::LogLevel)>;

// Forwards a session-logger message to a plain C callback; drops it when the
// callback is null.
class LogCallbackAdapter {
public:
    using CFunction = void (*)(const char* message, Murel::LogLevel level);
    explicit LogCallbackAdapter(CFunction function) : callback(function) {}
    void operator()(const std::string& message, Murel::LogLevel level) const {
        if (callback != nullptr) {
            callback(message.c_str(), level);
        }
    }

private:
    CFunction callback;
};

// Not thread-safe against each other: callers serialise global init and
// destroy (the binding does so under its initialisation guard).
void globalInit(const std::wstring& workingPath, const SessionLogCallback& logCallback, Murel::LogLevel level);
void globalInitImpl(const std::wstring& workingPath, const std::shared_ptr<ITavikAdapter>& adapter,
                    const std::shared_ptr<Murel::ILogger>& logger, const SessionLogCallback& logCallback,
                    Murel::LogLevel level);
void globalDestroy();
void globalDestroyImpl(const std::shared_ptr<ITavikAdapter>& adapter);

}  // namespace AudioSdk
}  // namespace Murel
