# Command-line tools that link the internal libraries.
add_executable(murel_feature_dump "${CMAKE_SOURCE_DIR}/tools/feature_dump/murel_feature_dump.cpp")
target_link_libraries(murel_feature_dump PRIVATE murel_nc)
