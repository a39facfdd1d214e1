/*
 * Sets up and tears down the process-wide SDK state. globalInit checks its inputs, installs the
 * host's log callback and level on the session logger, then initialises the engine adapter.
 * globalDestroy undoes the adapter part. A file-local flag makes init and destroy alternate
 * strictly: a second init without a destroy, or a destroy without an init, throws
 * std::logic_error.
 */
#include <stdexcept>

#include "murel_tavik_adapter.h"

namespace Murel {
namespace AudioSdk {

namespace {

// Set only after adapter init returns, so an init that throws leaves it false.
bool isInitialized = false;

// The session logger's callback: hands each message on to the function given
// to global init, which may be empty.
class LogLevelForwarder {
public:
    explicit LogLevelForwarder(SessionLogCallback function) : callback(std::move(function)) {}
    void operator()(const std::string& message, Murel::LogLevel level) const {
        // Global init accepts an empty function; with one, every message is dropped here.
        if (callback) {
            callback(message, level);
        }
    }

private:
    SessionLogCallback callback;
};

}  // namespace

void globalInitImpl(const std::wstring& workingPath, const std::shared_ptr<ITavikAdapter>& adapter,
                    const std::shared_ptr<Murel::ILogger>& logger, const SessionLogCallback& logCallback,
                    Murel::LogLevel level) {
    if (isInitialized) {
        throw std::logic_error("globalInitImpl: Already initialized");
    }
    if (!adapter) {
        throw std::invalid_argument("globalInitImpl: TAVIK adapter is not provided");
    }
    if (!logger) {
        throw std::invalid_argument("globalInit: Logger is not provided");
    }
    logger->setCallback(LogLevelForwarder(logCallback));
    logger->setLogLevel(level);
    adapter->init(workingPath);
    isInitialized = true;
}

void globalInit(const std::wstring& workingPath, const SessionLogCallback& logCallback, Murel::LogLevel level) {
    globalInitImpl(workingPath, TavikAdapter::getInstance(), getLogger(), logCallback, level);
}

void globalDestroyImpl(const std::shared_ptr<ITavikAdapter>& adapter) {
    if (!isInitialized) {
        throw std::logic_error("globalDestroyImpl: Not initialized");
    }
    if (adapter) {
        adapter->destroy();
    }
    // If adapter->destroy throws, this line is not reached and the flag stays set.
    isInitialized = false;
}

void globalDestroy() { globalDestroyImpl(TavikAdapter::getInstance()); }

}  // namespace AudioSdk
}  // namespace Murel
