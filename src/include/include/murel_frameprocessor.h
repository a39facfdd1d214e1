#pragma once

#include <cstdint>
#include <vector>

namespace MUREL {

// What every frame processor is to the engine. `state` is written by the
// engine's enable/disable under its processor mutex and read without a lock
// while frames are pushed; callers never do both on one stream at once.
class FrameProcessorBase {
public:
    FrameProcessorBase() = default;
    FrameProcessorBase(const FrameProcessorBase&) = delete;
    FrameProcessorBase& operator=(const FrameProcessorBase&) = delete;
    virtual ~FrameProcessorBase() = default;

    virtual void flush() {}
    virtual void finalize() {}

    // 0: disabled (from construction), 1: enabled.
    std::int32_t state = 0;
};

template <typename T>
class FrameProcessor : public FrameProcessorBase {
public:
    virtual void process(const std::vector<T>& frame) = 0;
};

template <typename T, typename SD>
class FrameProcessorWithStreamDescriptor : public FrameProcessor<T> {
public:
    explicit FrameProcessorWithStreamDescriptor(const SD& streamDescriptor) : descriptor(streamDescriptor) {}

    virtual void updateStreamDescriptor(const SD&) {}

    // The stream descriptor this processor was built for (its own copy).
    SD descriptor;
};

}  // namespace MUREL
