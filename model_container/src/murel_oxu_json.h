#pragma once

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace MUREL {
namespace OxuReader {

// Deepest nesting accepted in a container's JSON documents. Copying and comparing
// JSON values recurses once per level, so an unbounded depth from a hostile
// container would overflow the stack; real documents nest a handful of levels.
constexpr int kMaxJsonDepth = 128;

// Strict parse (exactly one value, no comments) of [data, data + size).
// Throws the JSON library's exception, or std::runtime_error for a document nested
// deeper than kMaxJsonDepth.
nlohmann::json parseContainerJson(const uint8_t* data, size_t size);

}  // namespace OxuReader
}  // namespace MUREL
