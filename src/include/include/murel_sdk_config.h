#pragma once

#include <cstdint>
#include <string>

namespace MUREL {

// Engine settings handed to processor factories.
struct SdkConfig {
    std::wstring workingDirectory;
    std::int32_t option = 0;
};

}  // namespace MUREL
