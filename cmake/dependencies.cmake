# Third-party libraries, all from Debian's packages (see tools/setup.sh).
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 CONFIG REQUIRED)
find_package(kissfft CONFIG REQUIRED COMPONENTS SHARED)

# libresample ships neither a CMake config nor a usable .pc file.
find_path(RESAMPLE_INCLUDE_DIR libresample.h REQUIRED)
find_library(RESAMPLE_LIBRARY resample REQUIRED)
add_library(murel::resample UNKNOWN IMPORTED)
set_target_properties(murel::resample PROPERTIES
  IMPORTED_LOCATION "${RESAMPLE_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${RESAMPLE_INCLUDE_DIR}")

# CBLAS from OpenBLAS, the serial build: the library never starts threads.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
add_library(murel::cblas INTERFACE IMPORTED)
target_link_libraries(murel::cblas INTERFACE PkgConfig::OPENBLAS)

if(MUREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MUREL_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
