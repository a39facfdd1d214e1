/*
 * TavikException builds its whole text once at construction. what() returns a pointer into that
 * member, valid while the exception lives.
 */
#include "murel_exceptions.h"

namespace MUREL {
namespace COMMON {

TavikException::TavikException(const std::string& message) : message(message) {}

// file and function must be non-null.
TavikException::TavikException(const std::string& message, const char* file, int line,
                               const char* function)
    : message("TAVIK exception was thrown in file " + std::string(file) + ":" + std::to_string(line) +
              "\nFunction: " + std::string(function) + "\nMessage: " + message) {}

const char* TavikException::what() const noexcept { return message.c_str(); }

}  // namespace COMMON
}  // namespace MUREL
