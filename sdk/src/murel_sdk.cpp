#include "murel_sdk.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <system_error>

#include "murel_config_repository.h"
#include "murel_never_destroyed.h"

namespace MUREL {

SDK::SDK() = default;

SDK::~SDK() { destroyStreams(streams); }

void SDK::initialize(const Configuration& configuration) {
    workingDirectory = configuration.workingDirectory;
    option = configuration.option;
    logLevel = configuration.logLevel;
    logCallback = configuration.logCallback;

    COMMON::ConfigRepository::getInstance().setWorkingDirectory(workingDirectory);

    const std::shared_ptr<Murel::ILogger> logger = COMMON::getLogger();
    logger->setLogLevel(logLevel);
    logger->setCallback(logCallback);

    const std::filesystem::path repositoryDirectory = COMMON::ConfigRepository::getInstance().getWorkingPath();
    if (!repositoryDirectory.empty()) {
        const std::filesystem::path logsDirectory = repositoryDirectory / "logs";
        // The error-code form: a status that cannot be read (a symlink loop, a
        // folder without permission) reports type none and then fails in the
        // guarded creation below instead of escaping from initialize.
        std::error_code statusError;
        const auto type = std::filesystem::status(logsDirectory, statusError).type();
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
    std::vector<std::unique_ptr<StreamFrameProcessorsBase>> taken;
    {
        // The same locks, in the same order, as destroyStream: a session ending on
        // another thread either finishes with its stream before the list is taken or
        // finds the stream unlisted afterwards.
        std::lock_guard<std::mutex> processorsLock(processorsMutex);
        std::lock_guard<std::mutex> streamsLock(streamsMutex);
        taken.swap(streams);
    }
    for (const std::unique_ptr<StreamFrameProcessorsBase>& stream : taken) {
        stream->finalize();
    }
    destroyStreams(taken);
}

std::uint64_t SDK::nextStreamId() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool SDK::isListed(const StreamFrameProcessorsBase* stream, std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(streamsMutex);
    // Only listed streams are read: the handle's own stream may be gone.
    return std::any_of(streams.begin(), streams.end(),
                       [stream, id](const std::unique_ptr<StreamFrameProcessorsBase>& listed) {
                           return listed.get() == stream && listed->getStreamId() == id;
                       });
}

void SDK::requireListed(const StreamFrameProcessorsBase* stream, std::uint64_t id) const {
    if (!isListed(stream, id)) {
        throw COMMON::TavikException("SDK::createProcessor: The stream is no longer in the engine");
    }
}

void SDK::destroyStream(const StreamFrameProcessorsBase* stream, std::uint64_t id) {
    std::unique_ptr<StreamFrameProcessorsBase> removed;
    {
        // The processor mutex first, as for every change to a stream's processors;
        // streamsMutex is only ever taken last.
        std::lock_guard<std::mutex> processorsLock(processorsMutex);
        std::lock_guard<std::mutex> streamsLock(streamsMutex);
        const auto found = std::find_if(streams.begin(), streams.end(),
                                        [stream, id](const std::unique_ptr<StreamFrameProcessorsBase>& listed) {
                                            return listed.get() == stream && listed->getStreamId() == id;
                                        });
        if (found == streams.end()) {
            return;
        }
        removed = std::move(*found);
        streams.erase(found);
    }
    // Unlisted, the stream is reachable by no one else: what is left on it is finalized
    // and destroyed without holding up other streams.
    removed->finalize();
}

std::size_t SDK::streamCount() const {
    std::lock_guard<std::mutex> lock(streamsMutex);
    return streams.size();
}

void SDK::destroyStreams(std::vector<std::unique_ptr<StreamFrameProcessorsBase>>& list) {
    // Last to first: the reverse of their creation.
    while (!list.empty()) {
        list.pop_back();
    }
}

// Lives as long as the engine it serves (see TavikAdapter::getInstance).
SDKNotifierHolder& SDKNotifierHolder::instance() {
    static COMMON::NeverDestroyed<SDKNotifierHolder> holder;
    return *holder;
}

}  // namespace MUREL
