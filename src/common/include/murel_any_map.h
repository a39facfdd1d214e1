#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace MUREL {
namespace Containers {

class MapObject {
public:
    virtual ~MapObject() = default;
};

template <typename T>
class Any : public MapObject {
public:
    explicit Any(T&& v) : value(std::make_shared<T>(std::move(v))) {}
    explicit Any(const T& v) : value(std::make_shared<T>(v)) {}
    ~Any() override = default;

    std::shared_ptr<T> value;
};

// String-keyed map of type-erased values: the in-memory form of a weight file.
// Read-only use may be shared between threads; insert may not run concurrently
// with any other use.
class AnyMap {
public:
    enum InsertMode : std::int32_t {
        KeepExisting = 0,
        Replace = 1,
    };

    // Key absent: stores the value (copied from an lvalue, moved from an rvalue)
    // and returns a pointer sharing it. Key present: KeepExisting leaves the
    // entry (the argument is not consumed), any other mode replaces it; both
    // return an empty pointer.
    template <typename V>
    std::shared_ptr<std::decay_t<V>> insert(const std::string& key, V&& value, InsertMode mode) {
        using T = std::decay_t<V>;
        auto found = values.find(key);
        if (found == values.end()) {
            auto entry = std::make_shared<Any<T>>(std::forward<V>(value));
            std::shared_ptr<T> stored = entry->value;
            values.emplace(key, std::move(entry));
            return stored;
        }
        if (mode != KeepExisting) {
            found->second = std::make_shared<Any<T>>(std::forward<V>(value));
        }
        return nullptr;
    }

    // Throws std::logic_error for a missing key and for a key stored as another type.
    template <typename T>
    const T& getReference(const std::string& key) const {
        auto found = values.find(key);
        if (found != values.end() && found->second) {
            const auto* entry = dynamic_cast<const Any<T>*>(found->second.get());
            if (entry != nullptr && entry->value) {
                return *entry->value;
            }
        }
        throw std::logic_error("ERROR DATA With Key: " + key + "doesn't exists");
    }

    bool contains(const std::string& key) const { return values.find(key) != values.end(); }
    size_t size() const { return values.size(); }

private:
    std::map<std::string, std::shared_ptr<MapObject>> values;
};

}  // namespace Containers
}  // namespace MUREL
