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

# CBLAS from BLIS, the serial build: filters on many threads call it at the same time
# with no lock around it (the serial OpenBLAS shares work buffers between callers and
# gets products wrong there), and it starts no threads of its own. Debian installs it
# beside the other BLIS builds, with its own cblas.h; the library's run path names its
# folder, so the serial build is the one loaded whichever BLIS is the system default.
set(MUREL_BLIS_DIR_HINTS
  "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/blis-serial" "/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/blis-serial")
find_path(BLIS_CBLAS_INCLUDE_DIR cblas.h PATHS ${MUREL_BLIS_DIR_HINTS} NO_DEFAULT_PATH REQUIRED)
find_library(BLIS_LIBRARY blis PATHS ${MUREL_BLIS_DIR_HINTS} NO_DEFAULT_PATH REQUIRED)
add_library(murel::cblas UNKNOWN IMPORTED)
set_target_properties(murel::cblas PROPERTIES
  IMPORTED_LOCATION "${BLIS_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${BLIS_CBLAS_INCLUDE_DIR}")

if(MUREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MUREL_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
