/*
 * ConfigRepository is a process-wide singleton that forwards to ConfigRepositoryImpl, which stores
 * one working directory: the absolute form of the given path with a TAVIK folder appended. Wide
 * paths cross into and out of std::filesystem::path as UTF-8 through the local converters.
 * setWorkingDirectory refuses any path whose bytes would not decode back. getWorkingPath creates
 * the folder on demand and returns an empty path whenever it is unset or unusable.
 */
#include "murel_config_repository.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "murel_logger.h"

namespace MUREL {
namespace COMMON {

namespace {

constexpr char kWorkingFolderName[] = "TAVIK";

// The path is kept as UTF-8 whatever the process locale is, so the wide
// accessors convert explicitly instead of through the locale's codecvt.
std::string toUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wide : text) {
        const auto c = static_cast<char32_t>(wide);
        // Values above 0x10FFFF are refused before encoding, including a negative wchar_t that
        // wraps when widened to char32_t. Surrogate code points are refused too.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            throw std::invalid_argument("ConfigRepository::setWorkingDirectory: the path is not valid Unicode");
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Returns false for bytes that are not well-formed UTF-8.
bool fromUtf8(const std::string& text, std::wstring& out) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        // A lead byte of the form 10xxxxxx or 11111xxx matches no branch and fails.
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            c = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            c = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            c = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // Written as a subtraction so that i + extra cannot wrap. The loop condition i < size
        // keeps size - i - 1 from going below zero.
        if (extra > text.size() - i - 1) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // minimum rejects overlong forms. For example, C0 80 decodes to 0, which is below 0x80,
        // and fails.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        out += static_cast<wchar_t>(c);
        i += extra + 1;
    }
    return true;
}

}  // namespace

// An empty argument keeps the current setting, and a relative one is resolved against the current
// directory. Either exception leaves workingDirectory unchanged.
void ConfigRepositoryImpl::setWorkingDirectory(const std::wstring& directory) {
    if (directory.empty()) {
        return;
    }
    std::filesystem::path candidate = std::filesystem::absolute(std::filesystem::path(toUtf8(directory))) / kWorkingFolderName;
    // The current directory may contribute bytes that are not UTF-8; refuse
    // here so that reading the path back can never fail.
    std::wstring check;
    if (!fromUtf8(candidate.string(), check)) {
        throw std::invalid_argument("ConfigRepository::setWorkingDirectory: the path is not valid Unicode");
    }
    workingDirectory = std::move(candidate);
}

std::wstring ConfigRepositoryImpl::getWorkingDirectory() const {
    const std::filesystem::path path = getWorkingPath();
    std::wstring wide;
    // The result of fromUtf8 is ignored here. An empty path from getWorkingPath yields an empty
    // string.
    fromUtf8(path.string(), wide);
    return wide;
}

std::filesystem::path ConfigRepositoryImpl::getWorkingPath() const {
    if (workingDirectory.empty()) {
        return {};
    }
    // Checked on every call, so a folder removed after setWorkingDirectory is created again. A
    // non-directory at that path, or a creation failure, is logged at level 4 and yields an empty
    // path.
    const std::filesystem::file_status status = std::filesystem::status(workingDirectory);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_directory(status)) {
            getLogger()->log(4, "The given working directory is not a directory: {}", workingDirectory.string());
            return {};
        }
    } else {
        try {
            std::filesystem::create_directories(workingDirectory);
        } catch (const std::exception& e) {
            getLogger()->log(4, "Failed to create working directory {}: {}", workingDirectory.string(), e.what());
            return {};
        }
    }
    return workingDirectory;
}

ConfigRepository::ConfigRepository() : impl(std::make_unique<ConfigRepositoryImpl>()) {}

// An assertion on a frame still being cleaned while the process exits asks for it.
ConfigRepository& ConfigRepository::getInstance() {
    static NeverDestroyed<ConfigRepository> instance;
    return *instance;
}

void ConfigRepository::setWorkingDirectory(const std::wstring& directory) { impl->setWorkingDirectory(directory); }

std::wstring ConfigRepository::getWorkingDirectory() const { return impl->getWorkingDirectory(); }

std::filesystem::path ConfigRepository::getWorkingPath() const { return impl->getWorkingPath(); }

}  // namespace COMMON
}  // namespace MUREL
