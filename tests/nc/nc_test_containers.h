/*
 * Builds native-canceller containers for the tests by running the nc_container.py script through
 * the shell and reading back the file it writes. makeNcContainer passes on the preset, the working
 * frame length in ms and each override as a --set argument, then deletes the file once its bytes
 * are in memory.
 */
#pragma once

// Native-canceller containers for tests, written by tools/models/nc_container.py with small
// random networks (they clean nothing; the tests check the signal path around them).

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace murel_test {

inline std::vector<uint8_t> makeNcContainer(const std::string& preset, const std::vector<std::string>& overrides = {},
                                            int workingMs = 30, const std::string& extraArguments = "") {
    // The process id and this counter give each call its own file name, so repeated calls and
    // parallel test processes do not overwrite each other's output.
    static int counter = 0;
    const std::filesystem::path out = std::filesystem::path(MUREL_BINARY_DIR) /
                                      ("nc_test_" + preset + "_" + std::to_string(::getpid()) + "_" +
                                       std::to_string(counter++) + ".oxu");
    // extraArguments is appended straight after the working-ms digits, so it must begin with a
    // space to form separate arguments.
    std::string command = std::string(MUREL_PYTHON " '") + MUREL_SOURCE_DIR +
                          "/tools/models/nc_container.py' --preset " + preset +
                          " --random-nc 24 --random-csd 8 --working-ms " + std::to_string(workingMs) + extraArguments +
                          " --out '" + out.string() + "'";
    for (const auto& o : overrides) {
        command += " --set '" + o + "'";
    }
    // A failing script throws before anything is read, with the full command in the message.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("nc_container.py failed: " + command);
    }
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    return bytes;
}

}  // namespace murel_test
