#pragma once

#include <exception>
#include <string>

#include "murel_source_file.h"

namespace MUREL {
namespace COMMON {

// Root of the engine's exception family. what() returns the stored text.
class TavikException : public std::exception {
public:
    explicit TavikException(const std::string& message);
    // Located form: the text records the throw site in front of the message.
    TavikException(const std::string& message, const char* file, int line, const char* function);
    ~TavikException() override = default;

    const char* what() const noexcept override;

private:
    std::string message;
};

class TavikModelLoadingException : public TavikException {
public:
    explicit TavikModelLoadingException(const std::string& message) : TavikException(message) {}
};

class TavikInvalidConfigurationException : public TavikException {
public:
    explicit TavikInvalidConfigurationException(const std::string& message) : TavikException(message) {}
};

class TavikFrameProcessingException : public TavikException {
public:
    explicit TavikFrameProcessingException(const std::string& message) : TavikException(message) {}
};

class TavikInvalidParameterException : public TavikException {
public:
    explicit TavikInvalidParameterException(const std::string& message) : TavikException(message) {}
};

class TavikFileReadFailureException : public TavikException {
public:
    explicit TavikFileReadFailureException(const std::string& message) : TavikException(message) {}
};

class TavikRuntimeErrorException : public TavikException {
public:
    explicit TavikRuntimeErrorException(const std::string& message) : TavikException(message) {}
};

}  // namespace COMMON
}  // namespace MUREL

// Throws the base exception with the throw site recorded in its text.
#define TAVIK_THROW_LOCATED(message) \
    throw ::MUREL::COMMON::TavikException((message), MUREL_SOURCE_FILE, __LINE__, __func__)
