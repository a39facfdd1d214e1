#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "murel_any_map.h"

namespace MUREL {
namespace Utils {
class SerializerSstream;
}

namespace INFER {

// The parsed contents of one weight file: name -> typed value. Filled once by read(),
// then only read, by any number of runtimes on any thread. Runtimes keep references
// into `records`, so a Weight must outlive every runtime built on it.
//
// File format: a sequence of records, each an int32 name length, the name bytes and
// (for a non-empty name) an int32 type code and the value, all little-endian:
//   0 float32 | 1 int32 | 2 int32 L + L bytes | 3 int32 N + N float32
//   4 matrix (int32 rows, int32 cols, rows*cols float32) | 5 int32 N + N code-3 values
//   6 int32 N + N matrices | 7 tensor (int32 rank, rank uint64 dims, float32 values)
//   8 int32 N + N tensors
class Weight {
public:
    Weight() = default;
    Weight(const Weight&) = delete;
    Weight& operator=(const Weight&) = delete;

    // Reads the first `length` bytes of `data`, or all of it when `length` is negative.
    // A record cut short by the end of the data is dropped and the read succeeds; any
    // other malformation (an unknown type code) empties the Weight and returns false.
    // Negative lengths and counts throw std::length_error; invalid matrix and tensor
    // shapes throw their containers' exceptions.
    bool read(const std::vector<uint8_t>& data, int length);

    // Reads one value of type code `type` and stores it under `name` unless the name is
    // taken already (the first record of a name wins).
    bool readValue(const std::string& name, int type, Utils::SerializerSstream& stream);

    // The "Version" text; throws the located TavikException when it is missing or not text.
    std::string getWeightVersion() const;

    // The value under `key` when it holds exactly a T, otherwise `fallback` itself.
    template <typename T>
    const T& getReference(const std::string& key, const T& fallback) const {
        if (!records.contains(key)) {
            return fallback;
        }
        try {
            return records.template getReference<T>(key);
        } catch (const std::logic_error&) {
            return fallback;
        }
    }

    Containers::AnyMap records;
    // Empty, or "Corrupted weight file!" after a failed read.
    std::string message;
};

// Reads the whole blob into a new Weight; null when the read fails. Exceptions of the
// read leave the function.
std::unique_ptr<Weight> createWeightFromModelBlob(const std::vector<uint8_t>& blob);

}  // namespace INFER
}  // namespace MUREL
