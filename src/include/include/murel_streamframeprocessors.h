#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "murel_exceptions.h"
#include "murel_frameprocessor.h"
#include "murel_stream_descriptor.h"

namespace MUREL {

class StreamFrameProcessorsBase {
public:
    // id: the engine's number for the stream, never given to another stream of the process.
    explicit StreamFrameProcessorsBase(std::uint64_t id) : streamId(id) {}
    virtual ~StreamFrameProcessorsBase() = default;
    std::uint64_t getStreamId() const { return streamId; }
    virtual void flush() = 0;
    virtual void finalize() = 0;
    virtual void updateStreamDescriptor(const Audio::StreamDescriptor& descriptor) = 0;

private:
    const std::uint64_t streamId;
};

// The processors of one stream; all of them see the same input frames. The
// list operations expect the caller to hold the engine's processor mutex.
template <typename T, typename SD>
class StreamFrameProcessors : public StreamFrameProcessorsBase {
public:
    using Processor = FrameProcessorWithStreamDescriptor<T, SD>;

    StreamFrameProcessors(const SD& streamDescriptor, std::uint64_t streamId)
        : StreamFrameProcessorsBase(streamId), descriptor(streamDescriptor) {}

    void registerProcessor(std::shared_ptr<Processor> processor) {
        processors.push_back(std::move(processor));
    }

    // The lines reported for an unknown processor, by the operation that looked for it.
    static constexpr int kGetLine = 83;
    static constexpr int kRemoveLine = 66;

    [[noreturn]] static void throwUnknownProcessor(int line, const char* function) {
        throw COMMON::TavikException("Wrong frame processor handle", kSourceName, line, function);
    }

    std::shared_ptr<Processor> getProcessor(Processor* id) {
        const auto it = find(id);
        if (it == processors.end()) {
            throwUnknownProcessor(kGetLine, "getProcessor");
        }
        return *it;
    }

    void removeProcessor(Processor* id) {
        const auto it = find(id);
        if (it == processors.end()) {
            throwUnknownProcessor(kRemoveLine, "removeProcessor");
        }
        // Keep our reference until the erase: finalize may release the caller's.
        const std::shared_ptr<Processor> processor = *it;
        processor->finalize();
        const auto position = std::find(processors.begin(), processors.end(), processor);
        if (position != processors.end()) {
            processors.erase(position);
        }
    }

    // Runs one frame through every enabled processor, in registration order.
    // Takes no lock: the caller never changes this stream's list meanwhile.
    void pushFrame(const std::vector<T>& frame) {
        for (std::size_t i = 0; i < processors.size(); ++i) {
            const std::shared_ptr<Processor> processor = processors[i];
            if (processor->state == 1) {
                processor->process(frame);
            }
        }
    }

    void flush() override {
        for (std::size_t i = 0; i < processors.size(); ++i) {
            const std::shared_ptr<Processor> processor = processors[i];
            if (processor->state == 1) {
                processor->flush();
            }
        }
    }

    void finalize() override {
        for (std::size_t i = 0; i < processors.size(); ++i) {
            const std::shared_ptr<Processor> processor = processors[i];
            processor->finalize();
        }
    }

    void updateStreamDescriptor(const Audio::StreamDescriptor& newDescriptor) override {
        newDescriptor.validateStreamDescriptor();
        descriptor = newDescriptor;
        for (std::size_t i = 0; i < processors.size(); ++i) {
            const std::shared_ptr<Processor> processor = processors[i];
            processor->updateStreamDescriptor(descriptor);
        }
    }

    const SD& getDescriptor() const { return descriptor; }
    std::size_t size() const { return processors.size(); }

private:
    // The source name of this unit's fixed assertion records (see MUREL_ASSERT_AT).
    static constexpr const char* kSourceName = "src/include/murel_streamframeprocessors";

    typename std::vector<std::shared_ptr<Processor>>::iterator find(const Processor* id) {
        return std::find_if(processors.begin(), processors.end(),
                            [id](const std::shared_ptr<Processor>& entry) { return entry.get() == id; });
    }

    std::vector<std::shared_ptr<Processor>> processors;
    SD descriptor;
};

}  // namespace MUREL
