# murel_module(NAME DIRS DEPS ...): one static library per source folder.
#   <dir>/include        public headers (include directory of the module)
#   <dir>/src/**/*.cpp   sources; <dir>/src is a private include directory too
#   <dir>/cmake/extra.cmake   optional: anything special the folder needs
# A folder without sources yet becomes an interface library, so that the tree
# builds while layers are still being filled in.
set(MUREL_MODULES "")
function(murel_module name dirs)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(sources "")
  set(includes "")
  set(private_includes "")
  foreach(dir IN LISTS dirs)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/src/*.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/src/*.c"
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/src/*.S")
    list(APPEND sources ${found})
    list(APPEND includes "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/include")
    list(APPEND private_includes "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/src")
  endforeach()
  set(target murel_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${includes} PRIVATE ${private_includes})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${includes})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  foreach(dir IN LISTS dirs)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/cmake/extra.cmake")
      set(MUREL_MODULE_TARGET ${target})
      set(MUREL_MODULE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
      include("${CMAKE_CURRENT_SOURCE_DIR}/${dir}/cmake/extra.cmake")
    endif()
  endforeach()
  set(MUREL_MODULES ${MUREL_MODULES} ${name} PARENT_SCOPE)
endfunction()
