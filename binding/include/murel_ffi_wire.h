#pragma once

// Byte buffers and the big-endian wire format of the foreign interface.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "murel_ffi.h"
#include "murel_filter.h"
#include "murel_ovra_filter.h"

namespace plugins_murel {
namespace ffi {

// A value could not be read from its bytes; the text says why.
class LiftError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws std::invalid_argument for a buffer that breaks the FfiBuffer invariants.
void validate_buffer(const FfiBuffer& buffer);
// A new buffer holding a copy of size bytes (an empty one for size 0).
FfiBuffer buffer_from(const void* bytes, size_t size);
FfiBuffer buffer_from(const std::vector<uint8_t>& bytes);
// Frees a validated buffer.
void free_buffer(FfiBuffer buffer);

class WireReader {
public:
    WireReader(const uint8_t* data, size_t size) : bytes(data), count(size) {}

    uint8_t read_u8();
    int32_t read_i32();
    uint32_t read_u32();
    uint64_t read_u64();
    float read_f32();
    std::string read_text();
    // Fails when bytes are left over.
    void finish() const;

private:
    const uint8_t* need(size_t n);

    const uint8_t* bytes;
    size_t count;
    size_t position = 0;
};

class WireWriter {
public:
    void write_u8(uint8_t value);
    void write_i32(int32_t value);
    void write_u32(uint32_t value);
    void write_u64(uint64_t value);
    void write_f32(float value);
    void write_text(const std::string& text);

    const std::vector<uint8_t>& bytes() const { return out; }

private:
    std::vector<uint8_t> out;
};

// Take ownership of the buffer: validate it (std::invalid_argument), read the value
// (LiftError), reject leftovers (LiftError), free it.
MurelOvraFilterSettings lift_settings(FfiBuffer buffer);
NativeInt16BufferMut lift_native_buffer(FfiBuffer buffer);

std::vector<uint8_t> lower_settings(const MurelOvraFilterSettings& settings);
std::vector<uint8_t> lower_native_buffer(const NativeInt16BufferMut& buffer);
// Variant number, then the display text.
std::vector<uint8_t> lower_filter_error(const FilterError& error);

}  // namespace ffi
}  // namespace plugins_murel
