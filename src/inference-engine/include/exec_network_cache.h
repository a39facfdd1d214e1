#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "murel_executable_network_configuration.h"

namespace MUREL {
namespace INFER {

// A model file is cached per device: the same file loaded for two devices is loaded twice.
struct ExecNetworkCacheKey {
    std::string fileUid;
    InferDevice device;

    explicit ExecNetworkCacheKey(const ExecutableNetworkConfiguration& configuration)
        : fileUid(configuration.fileUid), device(configuration.device) {}

    bool operator==(const ExecNetworkCacheKey& other) const {
        return device == other.device && fileUid == other.fileUid;
    }
};

struct ExecNetworkCacheKeyHash {
    size_t operator()(const ExecNetworkCacheKey& key) const {
        return std::hash<std::string>()(key.fileUid) ^
               static_cast<size_t>(static_cast<int64_t>(static_cast<int32_t>(key.device)));
    }
};

// Thread-safe map from cache key to T (a weak pointer to a runtime, or a shared
// pointer to a weight record). Every operation holds the mutex only for itself.
template <typename T>
class ExecNetworkCache {
public:
    ExecNetworkCache() { map.max_load_factor(1.0f); }
    ExecNetworkCache(const ExecNetworkCache&) = delete;
    ExecNetworkCache& operator=(const ExecNetworkCache&) = delete;

    // First writer wins: when the key is present, the stored value is returned and
    // `value` is dropped; otherwise `value` is stored and returned.
    T addToCache(const ExecNetworkCacheKey& key, const T& value) {
        std::lock_guard<std::mutex> lock(mutex);
        return map.emplace(key, value).first->second;
    }

    void removeFromCache(const ExecNetworkCacheKey& key) {
        std::lock_guard<std::mutex> lock(mutex);
        map.erase(key);
    }

    // A copy of the stored value, or a value-initialised T when the key is absent.
    T lookUp(const ExecNetworkCacheKey& key) const {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = map.find(key);
        return found == map.end() ? T() : found->second;
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return map.size();
    }

private:
    mutable std::mutex mutex;
    std::unordered_map<ExecNetworkCacheKey, T, ExecNetworkCacheKeyHash> map;
};

}  // namespace INFER
}  // namespace MUREL
