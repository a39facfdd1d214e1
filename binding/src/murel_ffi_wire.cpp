/*
 * Converts settings, sample-buffer descriptors and errors to and from a big-endian byte format
 * carried in FfiBuffer structs whose data comes from malloc. WireReader hands out bytes through
 * need(), which checks bounds and moves a position forward; WireWriter appends bytes to a vector.
 * Each lift function validates the incoming buffer, hands it to OwnedBuffer so it is freed whether
 * reading succeeds or throws, reads fields in a fixed order and calls finish() to reject leftover
 * bytes. Each lower function writes the same field order, and buffer_from copies those bytes into
 * a new FfiBuffer.
 */
#include "murel_ffi_wire.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace plugins_murel {
namespace ffi {

namespace {

// Frees the buffer whose value is being read, however the reading ends.
class OwnedBuffer {
public:
    explicit OwnedBuffer(FfiBuffer b) : buffer(b) {}
    // Runs on normal return and while a LiftError propagates, so a lifted buffer is freed exactly
    // once either way.
    ~OwnedBuffer() { free_buffer(buffer); }
    // Copying is disabled because two copies would both free the same data in their destructors.
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;

    // The reader only views the bytes; it must not be used after this OwnedBuffer is destroyed.
    WireReader reader() const { return WireReader(buffer.data, static_cast<size_t>(buffer.length)); }

private:
    FfiBuffer buffer;
};

}  // namespace

// A null data pointer is accepted only for the empty buffer (capacity and length both 0), which is
// the form buffer_from returns for size 0. With data present, the length may not exceed the
// capacity.
void validate_buffer(const FfiBuffer& buffer) {
    if (buffer.data == nullptr) {
        if (buffer.capacity != 0 || buffer.length != 0) {
            throw std::invalid_argument("FfiBuffer has a null data pointer but a non-zero capacity or length");
        }
        return;
    }
    if (buffer.length > buffer.capacity) {
        throw std::invalid_argument("FfiBuffer length is greater than its capacity");
    }
}

// Size 0 allocates nothing and yields the empty buffer; otherwise the bytes are copied into malloc
// memory, which free_buffer releases with std::free. Capacity and length are both set to size.
FfiBuffer buffer_from(const void* bytes, size_t size) {
    if (size == 0) {
        return FfiBuffer{0, 0, nullptr};
    }
    auto* data = static_cast<uint8_t*>(std::malloc(size));
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(data, bytes, size);
    return FfiBuffer{size, size, data};
}

FfiBuffer buffer_from(const std::vector<uint8_t>& bytes) {
    return buffer_from(bytes.data(), bytes.size());
}

void free_buffer(FfiBuffer buffer) {
    // std::free on a null pointer does nothing, so the empty buffer can be released like any
    // other.
    std::free(buffer.data);
}

// ---- reading ----

const uint8_t* WireReader::need(size_t n) {
    // Cannot wrap below zero, because position only ever advances by an amount already checked
    // here. For example, with count 10 and position 8, need(4) sees 2 < 4 and throws, leaving
    // position at 8.
    const size_t remaining = count - position;
    if (remaining < n) {
        throw LiftError("not enough bytes remaining in buffer (" + std::to_string(remaining) + " < " +
                        std::to_string(n) + ")");
    }
    const uint8_t* p = bytes + position;
    position += n;
    return p;
}

uint8_t WireReader::read_u8() {
    return *need(1);
}

uint32_t WireReader::read_u32() {
    const uint8_t* p = need(4);
    // Most significant byte first: the bytes 00 00 01 02 read as 258.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int32_t WireReader::read_i32() {
    // The unsigned bits are reinterpreted as two's complement, so 0xFFFFFFFF reads as -1.
    return static_cast<int32_t>(read_u32());
}

uint64_t WireReader::read_u64() {
    const uint8_t* p = need(8);
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        // Each step shifts the earlier bytes up by one byte, so the first byte ends up most
        // significant.
        value = (value << 8) | p[i];
    }
    return value;
}

float WireReader::read_f32() {
    const uint32_t bits = read_u32();
    float value;
    // Copies the bit pattern into the float instead of casting pointers, which would break
    // aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string WireReader::read_text() {
    const int32_t size = read_i32();
    // A negative prefix is rejected before it is cast to size_t, where it would turn into a huge
    // length.
    if (size < 0) {
        throw LiftError("negative text length: " + std::to_string(size));
    }
    // A length larger than the bytes that remain makes need throw, so the string is never built
    // past the buffer's end.
    const uint8_t* p = need(static_cast<size_t>(size));
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
}

void WireReader::finish() const {
    // Leftover bytes mean the buffer holds more than this value's layout, so lifting fails instead
    // of ignoring them.
    if (position != count) {
        throw LiftError("junk data left in buffer after lifting (count: " + std::to_string(count - position) + ")");
    }
}

// ---- writing ----

void WireWriter::write_u8(uint8_t value) {
    out.push_back(value);
}

void WireWriter::write_u32(uint32_t value) {
    // Emits the byte at shift 24 first, the order read_u32 expects.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void WireWriter::write_i32(int32_t value) {
    write_u32(static_cast<uint32_t>(value));
}

void WireWriter::write_u64(uint64_t value) {
    // The high 32 bits go first, then the low 32 bits, matching the byte order read_u64 rebuilds.
    write_u32(static_cast<uint32_t>(value >> 32));
    write_u32(static_cast<uint32_t>(value));
}

void WireWriter::write_f32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    write_u32(bits);
}

void WireWriter::write_text(const std::string& text) {
    // The length prefix is a signed int32 that the reader rejects when negative, so longer text
    // cannot be encoded.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("text too long to serialise");
    }
    write_i32(static_cast<int32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// ---- values ----

MurelOvraFilterSettings lift_settings(FfiBuffer buffer) {
    // An invalid buffer throws here, before ownership is taken, so it is never handed to
    // free_buffer.
    validate_buffer(buffer);
    OwnedBuffer owned(buffer);
    WireReader reader = owned.reader();
    MurelOvraFilterSettings settings;
    // The layout is i32 mode, u32 sample rate, u8 frame duration, f32 level, 13 bytes in all; any
    // mode other than 1 or 2 throws LiftError.
    const int32_t mode = reader.read_i32();
    if (mode != 1 && mode != 2) {
        throw LiftError("Invalid OvraMode enum value: " + std::to_string(mode));
    }
    settings.mode = static_cast<OvraMode>(mode);
    settings.sample_rate = reader.read_u32();
    settings.frame_duration_ms = reader.read_u8();
    settings.noise_suppression_level = reader.read_f32();
    reader.finish();
    return settings;
}

NativeInt16BufferMut lift_native_buffer(FfiBuffer buffer) {
    validate_buffer(buffer);
    OwnedBuffer owned(buffer);
    WireReader reader = owned.reader();
    NativeInt16BufferMut native;
    // Two u64 fields, 16 bytes in all: the sample address as an integer, then the sample count.
    native.ptr = reader.read_u64();
    native.len = reader.read_u64();
    reader.finish();
    return native;
}

std::vector<uint8_t> lower_settings(const MurelOvraFilterSettings& settings) {
    WireWriter writer;
    // Writes the fields in the order lift_settings reads them.
    writer.write_i32(static_cast<int32_t>(settings.mode));
    writer.write_u32(settings.sample_rate);
    writer.write_u8(settings.frame_duration_ms);
    writer.write_f32(settings.noise_suppression_level);
    return writer.bytes();
}

std::vector<uint8_t> lower_native_buffer(const NativeInt16BufferMut& buffer) {
    WireWriter writer;
    writer.write_u64(buffer.ptr);
    writer.write_u64(buffer.len);
    return writer.bytes();
}

std::vector<uint8_t> lower_filter_error(const FilterError& error) {
    WireWriter writer;
    // The variant number goes first, then the message as length-prefixed text.
    writer.write_i32(error.variant_number());
    writer.write_text(error.to_string());
    return writer.bytes();
}

}  // namespace ffi
}  // namespace plugins_murel
