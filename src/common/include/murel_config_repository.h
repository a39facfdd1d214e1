#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "murel_never_destroyed.h"

namespace MUREL {
namespace COMMON {

class ConfigRepositoryImpl {
public:
    void setWorkingDirectory(const std::wstring& directory);
    // Creates the directory on demand; empty when unset or unusable.
    std::wstring getWorkingDirectory() const;
    // The same directory as the stored UTF-8 path. Code that works on the
    // file system uses this form: turning the wide text back into a path goes
    // through the process locale, which cannot encode non-ASCII names.
    std::filesystem::path getWorkingPath() const;

private:
    std::filesystem::path workingDirectory;
};

// Process-wide home of the engine's working directory ("<path>/TAVIK").
class ConfigRepository {
public:
    static ConfigRepository& getInstance();

    // An empty directory keeps the value set before.
    void setWorkingDirectory(const std::wstring& directory);
    std::wstring getWorkingDirectory() const;
    std::filesystem::path getWorkingPath() const;

    ConfigRepository(const ConfigRepository&) = delete;
    ConfigRepository& operator=(const ConfigRepository&) = delete;

private:
    friend class NeverDestroyed<ConfigRepository>;
    ConfigRepository();
    std::unique_ptr<ConfigRepositoryImpl> impl;
};

}  // namespace COMMON
}  // namespace MUREL
