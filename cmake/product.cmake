# The product: libmurel.so, exporting only the foreign-function interface.
get_target_property(binding_type murel_binding TYPE)
if(binding_type STREQUAL "STATIC_LIBRARY")
  add_library(murel SHARED "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  target_link_libraries(murel PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,murel_binding>")
  target_link_options(murel PRIVATE
    "-Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/exports.map" -Wl,--no-undefined)
  set_target_properties(murel PROPERTIES LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/exports.map")
endif()
