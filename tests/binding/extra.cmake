# The Python host (python/murel) drives the shared library through ctypes: its tests cover
# the exported interface and the denoise command. A sanitizer-instrumented library cannot
# be loaded into a plain interpreter, so they run in normal builds only.
if(TARGET murel AND NOT MUREL_SANITIZE AND NOT MUREL_TSAN AND Python3_Interpreter_FOUND)
  add_test(NAME binding_python_host
    COMMAND "${Python3_EXECUTABLE}" -m unittest discover -s "${CMAKE_SOURCE_DIR}/python/tests" -t "${CMAKE_SOURCE_DIR}/python/tests")
  set_tests_properties(binding_python_host PROPERTIES
    ENVIRONMENT "MUREL_LIBRARY=$<TARGET_FILE:murel>" LABELS binding TIMEOUT 600)
  add_dependencies(${MUREL_TEST_TARGET} murel)
endif()

# A host in plain C, built against murel_ffi.h alone as C99 and as C11 with every warning
# an error, cleans files through the exported interface. Where the library can be loaded
# into Python, its output is compared with the Python host's, sample for sample.
if(TARGET murel AND CMAKE_C_COMPILER_ID MATCHES "GNU|Clang" AND Python3_Interpreter_FOUND)
  if(MUREL_SANITIZE OR MUREL_TSAN)
    set(_murel_c_host_reference --no-reference)
  else()
    set(_murel_c_host_reference)
  endif()
  foreach(_std IN ITEMS 99 11)
    set(_host murel_c_host_c${_std})
    add_executable(${_host} "${CMAKE_CURRENT_LIST_DIR}/c_host/c_host.c")
    set_target_properties(${_host} PROPERTIES C_STANDARD ${_std} C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
    target_compile_options(${_host} PRIVATE -Wall -Wextra -pedantic -Werror -Wstrict-prototypes)
    target_include_directories(${_host} PRIVATE "${CMAKE_SOURCE_DIR}/binding/include")
    target_link_libraries(${_host} PRIVATE murel)
    add_dependencies(${MUREL_TEST_TARGET} ${_host})
    add_test(NAME binding_c_host_c${_std}
      COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/c_host/run_c_host.py" $<TARGET_FILE:${_host}>
              ${_murel_c_host_reference})
    set_tests_properties(binding_c_host_c${_std} PROPERTIES
      ENVIRONMENT "MUREL_LIBRARY=$<TARGET_FILE:murel>" LABELS binding TIMEOUT 600)
  endforeach()
endif()

# A host that exits while its threads are inside process(); filter_exit_test.cpp runs it
# as a subprocess, twenty times.
add_executable(binding_exit_in_flight_child "${CMAKE_CURRENT_LIST_DIR}/exit_in_flight_child.cpp")
target_link_libraries(binding_exit_in_flight_child PRIVATE murel_binding)
target_include_directories(binding_exit_in_flight_child PRIVATE "${CMAKE_SOURCE_DIR}/tests")
add_dependencies(${MUREL_TEST_TARGET} binding_exit_in_flight_child)
target_compile_definitions(${MUREL_TEST_TARGET} PRIVATE
  MUREL_EXIT_IN_FLIGHT_CHILD="$<TARGET_FILE:binding_exit_in_flight_child>")
