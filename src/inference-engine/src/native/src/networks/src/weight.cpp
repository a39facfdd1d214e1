/*
 * Parses a weight blob into a map of typed records. Each record is an int32 name length, the name
 * bytes, an int32 type tag and a value whose layout depends on the tag. Lengths and counts are
 * checked against the bytes that remain. A record that overruns the end ends the stream as a short
 * read would, so the loop stops with success and keeps the earlier records. Any other failure
 * clears the map and sets `message`. getWeightVersion and createWeightFromModelBlob are thin
 * wrappers around the parsed map and read.
 */
#include "weight.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "murel_exceptions.h"
#include "murel_matrix.h"
#include "murel_serializer_sstream.h"
#include "murel_tensor.h"

namespace MUREL {
namespace INFER {

namespace {

// Record name that holds the weight version as a string.
constexpr const char* kVersionKey = "Version";

using Utils::SerializerSstream;

// Type tags as stored in the file. read refuses any tag outside kFloat to kTensorList.
enum RecordType : int {
    kFloat = 0,
    kInt = 1,
    kString = 2,
    kFloatVector = 3,
    kMatrix = 4,
    kFloatVectorList = 5,
    kMatrixList = 6,
    kTensor = 7,
    kTensorList = 8,
};

// A record that claims more bytes than remain is one cut short by the end of the
// file. Ending the stream the way a short read would lets the caller drop it as such,
// without first allocating what a hostile count asks for.
void endAsTruncated(SerializerSstream& stream) {
    // Seeking to the end and reading one byte sets the eof and fail states, just like a read that
    // runs out of data.
    std::stringstream& raw = stream.getStream();
    raw.seekg(0, std::ios::end);
    char sink;
    raw.read(&sink, 1);
}

// Reads an int32 count. Returns false when the stream failed; throws for a negative
// count, which no container can be sized to.
bool readCount(SerializerSstream& stream, int32_t& count) {
    // Reset first so that a failed read leaves 0 behind.
    count = 0;
    stream >> count;
    if (!stream.good()) {
        return false;
    }
    if (count < 0) {
        throw std::length_error("Weight::readValue: negative length or count in weight file");
    }
    return true;
}

// True when `count` elements of `elementSize` bytes can still be read; otherwise the
// stream is ended as truncated.
bool fitsInRemaining(SerializerSstream& stream, int32_t count, size_t elementSize) {
    // Dividing avoids overflowing count * elementSize. With 10 bytes left and 4-byte floats, 10 /
    // 4 = 2, so a count of 3 is cut short.
    if (static_cast<size_t>(count) > stream.remaining() / elementSize) {
        endAsTruncated(stream);
        return false;
    }
    return true;
}

bool readFloatVector(SerializerSstream& stream, std::vector<float>& values) {
    int32_t count = 0;
    if (!readCount(stream, count) || !fitsInRemaining(stream, count, sizeof(float))) {
        return false;
    }
    // Sized only after the byte check, so a huge claimed count never allocates.
    values.resize(static_cast<size_t>(count));
    for (float& value : values) {
        stream >> value;
    }
    return stream.good();
}

// Grows the list one element at a time so that memory follows the records actually
// present, not the count the file claims.
template <typename T, typename ReadOne>
bool readList(SerializerSstream& stream, size_t minimumRecordSize, std::vector<T>& list, ReadOne readOne) {
    int32_t count = 0;
    if (!readCount(stream, count)) {
        return false;
    }
    // The reserve is capped by what the remaining bytes could hold. With a claimed count of 1e9,
    // 800 bytes left and a minimum of 4, it reserves 200.
    list.reserve(std::min(static_cast<size_t>(count), stream.remaining() / minimumRecordSize));
    for (int32_t i = 0; i < count; ++i) {
        T element;
        if (!readOne(element) || !stream.good()) {
            return false;
        }
        list.push_back(std::move(element));
    }
    return true;
}

}  // namespace

// A negative length means the whole vector is used. Otherwise `length` must not exceed
// data.size().
bool Weight::read(const std::vector<uint8_t>& data, int length) {
    // The format counts the file's bytes as int32; a longer file cannot be one.
    const bool validLength = length < 0 ? data.size() <= static_cast<size_t>(INT_MAX)
                                        : static_cast<size_t>(length) <= data.size();
    bool ok = validLength;
    if (ok) {
        const size_t size = length < 0 ? data.size() : static_cast<size_t>(length);
        SerializerSstream stream(data.data(), size);
        std::string name;
        while (true) {
            int32_t nameLength = 0;
            stream >> nameLength;
            // A negative name length throws instead of returning false, so it bypasses the
            // clearing of records below.
            if (stream.good() && nameLength < 0) {
                throw std::length_error("Weight::read: negative record name length in weight file");
            }
            // A name longer than the remaining bytes is handled as a record cut off by the end of
            // the file.
            if (stream.good() && static_cast<size_t>(nameLength) > stream.remaining()) {
                endAsTruncated(stream);
            }
            if (stream.good()) {
                name.resize(static_cast<size_t>(nameLength));
                if (nameLength > 0) {
                    stream.readBytes(&name[0], name.size());
                }
            }
            if (!stream.good()) {
                // Running out of data at a record boundary, or inside a truncated name, counts as
                // success. Any other stream failure is corruption.
                ok = stream.eof();
                break;
            }
            // A record with an empty name is skipped without reading a type, so the next int32 is
            // taken as the next name length.
            if (name.empty()) {
                continue;
            }
            int32_t type = -1;
            stream >> type;
            if (!stream.good()) {
                ok = stream.eof();
                break;
            }
            // An unknown type tag is refused, since the size of its value cannot be known.
            if (type < kFloat || type > kTensorList) {
                ok = false;
                break;
            }
            // The result of readValue is not used; the stream's state after the call decides
            // whether parsing continues.
            readValue(name, type, stream);
            // A value cut short by the end of the file stops the loop with success.
            if (stream.eof()) {
                break;
            }
            if (!stream.good()) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        // The map is cleared so that a failed read never leaves a partial record set behind.
        records = Containers::AnyMap();
        message = "Corrupted weight file!";
    }
    return ok;
}

bool Weight::readValue(const std::string& name, int type, SerializerSstream& stream) {
    // Every insert uses the map's KeepExisting policy for names that occur more than once.
    constexpr auto keep = Containers::AnyMap::KeepExisting;
    switch (type) {
        case kFloat: {
            float value = 0.0f;
            stream >> value;
            if (!stream.good()) {
                return false;
            }
            records.insert(name, value, keep);
            return true;
        }
        case kInt: {
            int32_t value = 0;
            stream >> value;
            if (!stream.good()) {
                return false;
            }
            // Stored as int, so it must be fetched as int rather than int32_t.
            records.insert(name, static_cast<int>(value), keep);
            return true;
        }
        case kString: {
            int32_t count = 0;
            if (!readCount(stream, count) || !fitsInRemaining(stream, count, 1)) {
                return false;
            }
            std::string value(static_cast<size_t>(count), '\0');
            if (count > 0) {
                stream.readBytes(&value[0], value.size());
            }
            if (!stream.good()) {
                return false;
            }
            records.insert(name, value, keep);
            return true;
        }
        case kFloatVector: {
            std::vector<float> value;
            if (!readFloatVector(stream, value)) {
                return false;
            }
            records.insert(name, std::move(value), keep);
            return true;
        }
        case kMatrix: {
            Containers::Matrix value;
            stream >> value;
            if (!stream.good()) {
                return false;
            }
            records.insert(name, std::move(value), keep);
            return true;
        }
        case kFloatVectorList: {
            std::vector<std::vector<float>> value;
            if (!readList(stream, sizeof(int32_t), value,
                          [&stream](std::vector<float>& v) { return readFloatVector(stream, v); })) {
                return false;
            }
            records.insert(name, std::move(value), keep);
            return true;
        }
        case kMatrixList: {
            std::vector<Containers::Matrix> value;
            // Each matrix is counted as at least two int32 values when capping the reserve.
            if (!readList(stream, 2 * sizeof(int32_t), value, [&stream](Containers::Matrix& m) {
                    stream >> m;
                    return stream.good();
                })) {
                return false;
            }
            records.insert(name, std::move(value), keep);
            return true;
        }
        case kTensor: {
            BLAS::Tensor value;
            stream >> value;
            if (!stream.good()) {
                return false;
            }
            records.insert(name, std::move(value), keep);
            return true;
        }
        case kTensorList: {
            std::vector<BLAS::Tensor> value;
            if (!readList(stream, sizeof(int32_t), value, [&stream](BLAS::Tensor& t) {
                    stream >> t;
                    return stream.good();
                })) {
                return false;
            }
            records.insert(name, std::move(value), keep);
            return true;
        }
        default:
            return false;
    }
}

// A missing Version record, or one that is not a string, ends in the TavikException below. A
// logic_error from the typed look-up is swallowed to reach it.
std::string Weight::getWeightVersion() const {
    if (records.contains(kVersionKey)) {
        try {
            return records.getReference<std::string>(kVersionKey);
        } catch (const std::logic_error&) {
        }
    }
    throw COMMON::TavikException("there are no Weight version in Weight ",
                                 "src/inference-engine/src/native/src/networks/src/weight", 267,
                                 "getWeightVersion");
}

std::unique_ptr<Weight> createWeightFromModelBlob(const std::vector<uint8_t>& blob) {
    auto weight = std::make_unique<Weight>();
    // A length of -1 parses the whole blob. On failure the error message is lost along with the
    // Weight, and the caller gets nullptr.
    if (!weight->read(blob, -1)) {
        return nullptr;
    }
    return weight;
}

}  // namespace INFER
}  // namespace MUREL
