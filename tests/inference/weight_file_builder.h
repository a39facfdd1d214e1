/*
 * Builds weight-file byte buffers by appending each value's in-memory bytes, one field at a time,
 * so a test can write valid records or any malformed sequence. Every method returns the builder
 * for chaining. A record is an i32 name length, the name, an i32 type code, then the value. Only
 * the float (0), int (1), text (2) and vector (3) records have their own helpers; other codes are
 * written with key plus a value helper. For example intRecord("abcde", 7) writes 4 + 5 + 4 + 4 =
 * 17 bytes.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace MUREL {
namespace INFER {
namespace testing {

// Little-endian weight-file bytes, written field by field so that tests can also
// build malformed files.
class WeightFileBuilder {
public:
    WeightFileBuilder& i32(int32_t value) { return raw(&value, sizeof value); }
    WeightFileBuilder& u64(uint64_t value) { return raw(&value, sizeof value); }
    WeightFileBuilder& f32(float value) { return raw(&value, sizeof value); }
    WeightFileBuilder& bytes(const std::string& text) { return raw(text.data(), text.size()); }
    WeightFileBuilder& floats(const std::vector<float>& values) {
        for (float v : values) {
            f32(v);
        }
        return *this;
    }

    // Record header: name length, name, type code.
    WeightFileBuilder& key(const std::string& name, int32_t type) {
        // The name length goes out as an i32 taken from the string's size.
        return i32(static_cast<int32_t>(name.size())).bytes(name).i32(type);
    }

    WeightFileBuilder& intRecord(const std::string& name, int32_t value) { return key(name, 1).i32(value); }
    WeightFileBuilder& floatRecord(const std::string& name, float value) { return key(name, 0).f32(value); }
    WeightFileBuilder& textRecord(const std::string& name, const std::string& text) {
        return key(name, 2).i32(static_cast<int32_t>(text.size())).bytes(text);
    }
    WeightFileBuilder& vectorRecord(const std::string& name, const std::vector<float>& values) {
        return key(name, 3).vectorValue(values);
    }
    WeightFileBuilder& vectorValue(const std::vector<float>& values) {
        // A vector value is an i32 element count followed by the floats.
        return i32(static_cast<int32_t>(values.size())).floats(values);
    }
    WeightFileBuilder& matrixValue(int32_t rows, int32_t cols, const std::vector<float>& values) {
        // Rows, columns and floats are written as given and never checked against each other, so a
        // test can write a header that doesn't match its data.
        return i32(rows).i32(cols).floats(values);
    }
    WeightFileBuilder& tensorValue(const std::vector<uint64_t>& shape, const std::vector<float>& values) {
        // A tensor value is an i32 rank, one u64 per dimension, then the floats.
        i32(static_cast<int32_t>(shape.size()));
        for (uint64_t d : shape) {
            u64(d);
        }
        return floats(values);
    }

    const std::vector<uint8_t>& data() const { return buffer; }
    size_t size() const { return buffer.size(); }

private:
    // Appends the n bytes at p to the end of the buffer.
    WeightFileBuilder& raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        buffer.insert(buffer.end(), b, b + n);
        return *this;
    }

    std::vector<uint8_t> buffer;
};

}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
