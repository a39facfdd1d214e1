# The product: libmurel.so, exporting only the foreign-function interface.
get_target_property(binding_type murel_binding TYPE)
if(binding_type STREQUAL "STATIC_LIBRARY")
  add_library(murel SHARED "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  target_link_libraries(murel PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,murel_binding>")
  target_link_options(murel PRIVATE
    "-Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/exports.map" -Wl,--no-undefined)
  set_target_properties(murel PROPERTIES LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/exports.map")

  # Run path: libonnxruntime.so.1 beside the library (in the build tree and where it is
  # installed), then the serial BLIS's own folder, a system folder that the loader does
  # not search by itself. The build tree's library is already the one that ships: the
  # install step copies it as it is.
  get_filename_component(_murel_blis_dir "${BLIS_LIBRARY}" DIRECTORY)
  set_target_properties(murel PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN;${_murel_blis_dir}")

  # Every object of the library is built with -fcf-protection, but Debian's crti.o and
  # crtn.o carry no CET property, which drops the marks from the whole library. The
  # shadow-stack mark is set at the link: nothing in those two files changes the stack.
  # The indirect-branch mark is not: crti.o's _init has no endbr64 landing pad.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    target_link_options(murel PRIVATE LINKER:-z,shstk)
  endif()

  # cmake --install BUILD --prefix DIR: the library, libonnxruntime.so.1 beside it and
  # the header of the exported interface, which is all a host needs.
  include(GNUInstallDirs)
  install(TARGETS murel LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  install(FILES "${MUREL_ONNXRUNTIME_LIBRARY}" DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  install(FILES "${CMAKE_SOURCE_DIR}/binding/include/murel_ffi.h"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
endif()
