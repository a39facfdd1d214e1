#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "murel_create_frame_processor.h"
#include "murel_frame_callbacks.h"
#include "murel_frameprocessor.h"
#include "murel_logger.h"
#include "murel_sdk_config.h"
#include "murel_stream_descriptor.h"
#include "murel_streamframeprocessors.h"

namespace MUREL {

// The engine object: owns every stream of the process and the registry of
// processors on each. Held by one std::shared_ptr, never copied.
class SDK {
public:
    struct Configuration {
        std::wstring workingDirectory;
        std::int32_t option = 0;
        Murel::LogLevel logLevel = Murel::kLogLevelOff;
        std::function<void(const std::string&, Murel::LogLevel)> logCallback;
    };

    // Non-owning handle to a stream; valid until destroyStream, finalize or the
    // engine's destruction destroys the stream. It carries the stream's id with its
    // address: a stream created later may be placed at the same address, but never gets
    // the same id, so the engine's calls refuse the handle once its stream is gone. Id 0
    // names no stream.
    template <typename T, typename SD>
    class Stream {
    public:
        explicit Stream(StreamFrameProcessors<T, SD>* streamProcessors, std::uint64_t id = 0)
            : processors(streamProcessors), streamId(id) {}

        // Takes no lock: never run it together with enable, disable or
        // destroy on the same stream, nor from two threads at once.
        void pushFrame(const std::vector<T>& frame) const { processors->pushFrame(frame); }

        StreamFrameProcessors<T, SD>* get() const { return processors; }
        std::uint64_t id() const { return streamId; }

    private:
        StreamFrameProcessors<T, SD>* processors;
        std::uint64_t streamId;
    };

    SDK();
    ~SDK();
    SDK(const SDK&) = delete;
    SDK& operator=(const SDK&) = delete;

    void initialize(const Configuration& configuration);
    // Finalizes every processor of every stream and destroys the streams. The list is
    // taken out under the same locks as every other change to it; the streams are then
    // finalized and destroyed outside them. Calls for a stream already taken find it
    // unlisted: processor calls throw "Wrong frame processor handle", destroyStream
    // does nothing.
    void finalize();

    template <typename T, typename SD>
    Stream<T, SD> createStream(const SD& descriptor) {
        descriptor.validateStreamDescriptor();
        const std::uint64_t id = nextStreamId();
        auto stream = std::make_unique<StreamFrameProcessors<T, SD>>(descriptor, id);
        StreamFrameProcessors<T, SD>* raw = stream.get();
        {
            std::lock_guard<std::mutex> lock(streamsMutex);
            streams.push_back(std::move(stream));
        }
        return Stream<T, SD>(raw, id);
    }

    // Builds the processor outside any lock (models load here, so two
    // sessions can load at once) and registers it disabled. Returns its id.
    template <typename RH, typename Sup, typename Cfg, typename SD, typename T>
    long long createProcessor(Stream<T, SD> stream, const Cfg& configuration, std::shared_ptr<Sup> supplier,
                              std::shared_ptr<RH> handler) {
        const SdkConfig sdkConfig{workingDirectory, option};
        const SD descriptor = listedDescriptor(stream);
        std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>> processor =
            createFrameProcessor<T, SD>(sdkConfig, descriptor, configuration, std::move(supplier), std::move(handler));
        const long long id = toId(processor.get());
        std::lock_guard<std::mutex> lock(processorsMutex);
        // finalize may have taken the stream while the processor was being built.
        requireListed(stream.get(), stream.id());
        stream.get()->registerProcessor(std::move(processor));
        return id;
    }

    template <typename SD, typename T>
    void enableProcessor(Stream<T, SD> stream, long long id) {
        setState(stream, id, 1);
    }

    template <typename SD, typename T>
    void disableProcessor(Stream<T, SD> stream, long long id) {
        setState(stream, id, 0);
    }

    template <typename SD, typename T>
    void destroyProcessor(Stream<T, SD> stream, long long id) {
        std::lock_guard<std::mutex> lock(processorsMutex);
        if (!isListed(stream.get(), stream.id())) {
            StreamFrameProcessors<T, SD>::throwUnknownProcessor(StreamFrameProcessors<T, SD>::kRemoveLine,
                                                               "removeProcessor");
        }
        stream.get()->removeProcessor(fromId<T, SD>(id));
    }

    // Takes a stream out of the engine when its session ends, so that an engine that
    // outlives many sessions does not keep a stream for each. Processors still on it are
    // finalized and released with it. A stream no longer listed (finalize has run) is
    // left alone; the handle must not be used afterwards.
    template <typename T, typename SD>
    void destroyStream(Stream<T, SD> stream) {
        destroyStream(static_cast<const StreamFrameProcessorsBase*>(stream.get()), stream.id());
    }

    std::size_t streamCount() const;

private:
    template <typename T, typename SD>
    static long long toId(FrameProcessorWithStreamDescriptor<T, SD>* processor) {
        return static_cast<long long>(reinterpret_cast<std::uintptr_t>(processor));
    }

    template <typename T, typename SD>
    static FrameProcessorWithStreamDescriptor<T, SD>* fromId(long long id) {
        return reinterpret_cast<FrameProcessorWithStreamDescriptor<T, SD>*>(static_cast<std::uintptr_t>(id));
    }

    template <typename SD, typename T>
    void setState(Stream<T, SD> stream, long long id, std::int32_t state) {
        std::lock_guard<std::mutex> lock(processorsMutex);
        if (!isListed(stream.get(), stream.id())) {
            StreamFrameProcessors<T, SD>::throwUnknownProcessor(StreamFrameProcessors<T, SD>::kGetLine,
                                                               "getProcessor");
        }
        stream.get()->getProcessor(fromId<T, SD>(id))->state = state;
    }

    // A new stream's id, from a process-wide count: no two streams of the process, of any
    // engine, share one.
    static std::uint64_t nextStreamId();
    // Whether the engine still lists the stream with this address and id. The caller holds
    // processorsMutex: a stream that finalize or destroyStream took is then out of the list
    // for good, and its handle must not be followed; a listed stream at the same address
    // with another id is a later stream placed where the handle's stream was.
    bool isListed(const StreamFrameProcessorsBase* stream, std::uint64_t id) const;
    // For createProcessor, which has no processor id to report: throws when the stream
    // is not listed. The caller holds processorsMutex.
    void requireListed(const StreamFrameProcessorsBase* stream, std::uint64_t id) const;

    template <typename T, typename SD>
    SD listedDescriptor(Stream<T, SD> stream) {
        std::lock_guard<std::mutex> lock(processorsMutex);
        requireListed(stream.get(), stream.id());
        return stream.get()->getDescriptor();
    }
    void destroyStream(const StreamFrameProcessorsBase* stream, std::uint64_t id);
    static void destroyStreams(std::vector<std::unique_ptr<StreamFrameProcessorsBase>>& list);

    std::vector<std::unique_ptr<StreamFrameProcessorsBase>> streams;
    std::wstring workingDirectory;
    std::int32_t option = 0;
    Murel::LogLevel logLevel = Murel::kLogLevelOff;
    std::function<void(const std::string&, Murel::LogLevel)> logCallback;
    mutable std::mutex streamsMutex;
    std::mutex processorsMutex;
};

// Told about engine start-up and shut-down.
class SDKNotifier {
public:
    virtual void notify(SDK* sdk) = 0;
    virtual ~SDKNotifier() = default;
};

class SDKNotifierHolder {
public:
    static SDKNotifierHolder& instance();

    std::vector<std::shared_ptr<SDKNotifier>> startupNotifiers;
    std::vector<std::shared_ptr<SDKNotifier>> shutdownNotifiers;
};

}  // namespace MUREL
