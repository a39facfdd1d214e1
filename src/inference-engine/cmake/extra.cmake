# ONNX Runtime: headers and shared library from the cache that
# tools/fetch_onnxruntime.sh fills (nothing of it is in the source tree).
if(DEFINED ENV{MUREL_CACHE_DIR} AND NOT "$ENV{MUREL_CACHE_DIR}" STREQUAL "")
  set(_murel_ort_default "$ENV{MUREL_CACHE_DIR}/onnxruntime")
else()
  set(_murel_ort_default "$ENV{HOME}/.cache/murel/onnxruntime")
endif()
set(MUREL_ONNXRUNTIME_DIR "${_murel_ort_default}" CACHE PATH
  "Folder with ONNX Runtime's include/ and lib/ (filled by tools/fetch_onnxruntime.sh)")

if(NOT TARGET murel::onnxruntime)
  set(_murel_ort_header "${MUREL_ONNXRUNTIME_DIR}/include/onnxruntime_cxx_api.h")
  # The file must carry the SONAME, or programs link and then fail to start.
  set(_murel_ort_library "${MUREL_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1")
  if(NOT EXISTS "${_murel_ort_header}" OR NOT EXISTS "${_murel_ort_library}")
    message(FATAL_ERROR
      "ONNX Runtime not found in ${MUREL_ONNXRUNTIME_DIR}: run tools/fetch_onnxruntime.sh "
      "(or set MUREL_ONNXRUNTIME_DIR)")
  endif()
  add_library(murel::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(murel::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${_murel_ort_library}"
    IMPORTED_SONAME "libonnxruntime.so.1"
    # Imported include folders are system folders for their users: the C++
    # wrapper stays out of our -Wshadow.
    INTERFACE_INCLUDE_DIRECTORIES "${MUREL_ONNXRUNTIME_DIR}/include"
    # All users of the wrapper must agree: the table is installed at run time.
    INTERFACE_COMPILE_DEFINITIONS "ORT_API_MANUAL_INIT")
endif()

target_link_libraries(${MUREL_MODULE_TARGET} PUBLIC murel::onnxruntime)
# Found at run time beside where the build found it.
set_property(TARGET ${MUREL_MODULE_TARGET} APPEND PROPERTY INTERFACE_LINK_OPTIONS
  "LINKER:-rpath,${MUREL_ONNXRUNTIME_DIR}/lib")
