# Third-party libraries, from Debian's packages (see tools/setup.sh) except ONNX Runtime.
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

# ONNX Runtime: headers and shared library from the cache that tools/fetch_onnxruntime.sh
# fills (nothing of it is in the source tree). The library is copied beside libmurel.so,
# which finds it there through a run path of $ORIGIN, as it does where it is installed:
# no build machine's folder is recorded in a binary, and none is searched on another one.
if(DEFINED ENV{MUREL_CACHE_DIR} AND NOT "$ENV{MUREL_CACHE_DIR}" STREQUAL "")
  set(_murel_ort_default "$ENV{MUREL_CACHE_DIR}/onnxruntime")
else()
  set(_murel_ort_default "$ENV{HOME}/.cache/murel/onnxruntime")
endif()
set(MUREL_ONNXRUNTIME_DIR "${_murel_ort_default}" CACHE PATH
  "Folder with ONNX Runtime's include/ and lib/ (filled by tools/fetch_onnxruntime.sh)")
set(_murel_ort_header "${MUREL_ONNXRUNTIME_DIR}/include/onnxruntime_cxx_api.h")
# The file must carry the SONAME, or programs link and then fail to start.
set(_murel_ort_library "${MUREL_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1")
if(NOT EXISTS "${_murel_ort_header}" OR NOT EXISTS "${_murel_ort_library}")
  message(FATAL_ERROR
    "ONNX Runtime not found in ${MUREL_ONNXRUNTIME_DIR}: run tools/fetch_onnxruntime.sh "
    "(or set MUREL_ONNXRUNTIME_DIR)")
endif()
# Copied again whenever the cached library changes (the copy re-runs the configure step).
set(MUREL_ONNXRUNTIME_LIBRARY "${CMAKE_BINARY_DIR}/libonnxruntime.so.1")
configure_file("${_murel_ort_library}" "${MUREL_ONNXRUNTIME_LIBRARY}" COPYONLY)
add_library(murel::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(murel::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${MUREL_ONNXRUNTIME_LIBRARY}"
  IMPORTED_SONAME "libonnxruntime.so.1"
  # Imported include folders are system folders for their users: the C++
  # wrapper stays out of our -Wshadow.
  INTERFACE_INCLUDE_DIRECTORIES "${MUREL_ONNXRUNTIME_DIR}/include"
  # All users of the wrapper must agree: the table is installed at run time.
  INTERFACE_COMPILE_DEFINITIONS "ORT_API_MANUAL_INIT")
# Test programs, benchmarks and tools sit beside the copy too: their run paths name
# folders of the build tree relative to themselves.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

if(MUREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MUREL_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
