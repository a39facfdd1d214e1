#pragma once

// Log facade of the binding layer. Records go to an installed sink; with none installed
// (the default) they are dropped.

#include <string>

namespace plugins_murel {
namespace log {

enum class Level { Error, Debug };

using Sink = void (*)(Level level, const char* target, const std::string& message);

// Replaces the sink; nullptr drops every record.
void set_sink(Sink sink);
void record(Level level, const char* target, const std::string& message);

}  // namespace log
}  // namespace plugins_murel
