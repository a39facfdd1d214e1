# Command-line tools that link the internal libraries.
add_executable(murel_feature_dump "${CMAKE_SOURCE_DIR}/tools/feature_dump/murel_feature_dump.cpp")
target_link_libraries(murel_feature_dump PRIVATE murel_nc)

# Dumps the processor's output on fixed test signals: two builds are compared byte for byte.
add_executable(murel_nc_dump "${CMAKE_SOURCE_DIR}/tools/nc_dump/murel_nc_dump.cpp")
target_link_libraries(murel_nc_dump PRIVATE murel_nc nlohmann_json::nlohmann_json)
target_include_directories(murel_nc_dump PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_compile_definitions(murel_nc_dump PRIVATE MUREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MUREL_BINARY_DIR="${CMAKE_BINARY_DIR}"
  MUREL_PYTHON="${MUREL_PYTHON_COMMAND}")
