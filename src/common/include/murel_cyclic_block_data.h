#pragma once

#include <cstddef>
#include <vector>

namespace MUREL {
namespace Containers {

// Fixed-capacity sliding store of samples or features: the live values are
// storage[read, write). A push that would pass the end first moves the live
// values to the front; the storage never grows. A push that cannot fit even
// then, or a consume of more than is held, throws TavikInvalidParameterException
// and changes nothing.
class CyclicBlockData {
public:
    explicit CyclicBlockData(size_t capacity);

    void push(const float* values, size_t count);
    void push(const std::vector<float>& values) { push(values.data(), values.size()); }
    void pushZeros(size_t count);
    void consume(size_t count);

    // Number of live (unread) values.
    size_t size() const { return writeIndex - readIndex; }
    bool empty() const { return writeIndex == readIndex; }
    size_t capacity() const { return storage.size(); }
    size_t getReadIndex() const { return readIndex; }
    size_t getWriteIndex() const { return writeIndex; }

    // The oldest live value; size() values follow contiguously. Valid until the
    // next push (which may move the values).
    const float* data() const { return storage.data() + readIndex; }
    float* data() { return storage.data() + readIndex; }

private:
    void makeRoom(size_t count, const char* caller);

    std::vector<float> storage;
    size_t readIndex = 0;
    size_t writeIndex = 0;
};

}  // namespace Containers
}  // namespace MUREL
