/*
 * Parses a container's JSON documents strictly, aborting from the parser callback as soon as an
 * object or array would open at kMaxJsonDepth or deeper.
 */
#include "murel_oxu_json.h"

#include <stdexcept>
#include <string>

namespace MUREL {
namespace OxuReader {

nlohmann::json parseContainerJson(const uint8_t* data, size_t size) {
    const nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
            throw std::runtime_error("JSON document nested deeper than " + std::to_string(kMaxJsonDepth) +
                                     " levels");
        }
        // Returning true keeps every value, so the callback only limits depth and never drops
        // content.
        return true;
    };
    return nlohmann::json::parse(data, data + size, limitDepth, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
}

}  // namespace OxuReader
}  // namespace MUREL
