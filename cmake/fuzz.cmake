# fuzz/<module>_*_fuzz.cpp: libFuzzer targets (clang), linked to that module.
file(GLOB fuzz_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp")
foreach(src IN LISTS fuzz_sources)
  get_filename_component(stem "${src}" NAME_WE)
  murel_module_of(owner "${stem}")
  add_executable(${stem} ${src})
  target_link_libraries(${stem} PRIVATE murel_${owner})
  target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
endforeach()
