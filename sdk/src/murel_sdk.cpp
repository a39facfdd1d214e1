#include "murel_sdk.h"

#include <exception>
#include <filesystem>

#include "murel_config_repository.h"

namespace MUREL {

SDK::SDK() = default;

SDK::~SDK() { destroyStreams(); }

void SDK::initialize(const Configuration& configuration) {
    workingDirectory = configuration.workingDirectory;
    option = configuration.option;
    logLevel = configuration.logLevel;
    logCallback = configuration.logCallback;

    COMMON::ConfigRepository::getInstance().setWorkingDirectory(workingDirectory);

    const std::shared_ptr<Murel::ILogger> logger = COMMON::getLogger();
    logger->setLogLevel(logLevel);
    logger->setCallback(logCallback);

    const std::wstring repositoryDirectory = COMMON::ConfigRepository::getInstance().getWorkingDirectory();
    if (!repositoryDirectory.empty()) {
        const std::filesystem::path logsDirectory = std::filesystem::path(repositoryDirectory) / "logs";
        const auto type = std::filesystem::status(logsDirectory).type();
        if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none) {
            try {
                std::filesystem::create_directories(logsDirectory);
            } catch (const std::exception& error) {
                // The folder only serves diagnostics; the engine works without it.
                logger->log(Murel::kLogLevelError, "Failed to create profiler directory {}: {}",
                            logsDirectory.string(),
                            error.what());
            }
        }
    }

    for (const std::shared_ptr<SDKNotifier>& notifier : SDKNotifierHolder::instance().startupNotifiers) {
        notifier->notify(this);
    }
}

void SDK::finalize() {
    for (const std::shared_ptr<SDKNotifier>& notifier : SDKNotifierHolder::instance().shutdownNotifiers) {
        notifier->notify(this);
    }
    for (const std::unique_ptr<StreamFrameProcessorsBase>& stream : streams) {
        stream->finalize();
    }
    destroyStreams();
}

std::size_t SDK::streamCount() const {
    std::lock_guard<std::mutex> lock(streamsMutex);
    return streams.size();
}

void SDK::destroyStreams() {
    while (!streams.empty()) {
        streams.pop_back();
    }
}

SDKNotifierHolder& SDKNotifierHolder::instance() {
    static SDKNotifierHolder holder;
    return holder;
}

}  // namespace MUREL
