# The Python host (python/murel) drives the shared library through ctypes: its tests cover
# the exported interface and the denoise command. A sanitizer-instrumented library cannot
# be loaded into a plain interpreter, so they run in normal builds only.
if(TARGET murel AND NOT MUREL_SANITIZE AND NOT MUREL_TSAN AND EXISTS /usr/bin/python3)
  add_test(NAME binding_python_host
    COMMAND /usr/bin/python3 -m unittest discover -s "${CMAKE_SOURCE_DIR}/python/tests" -t "${CMAKE_SOURCE_DIR}/python/tests")
  set_tests_properties(binding_python_host PROPERTIES
    ENVIRONMENT "MUREL_LIBRARY=$<TARGET_FILE:murel>" LABELS binding TIMEOUT 600)
  add_dependencies(${MUREL_TEST_TARGET} murel)
endif()

# A host that exits while its threads are inside process(); filter_exit_test.cpp runs it
# as a subprocess, twenty times.
add_executable(binding_exit_in_flight_child "${CMAKE_CURRENT_LIST_DIR}/exit_in_flight_child.cpp")
target_link_libraries(binding_exit_in_flight_child PRIVATE murel_binding)
add_dependencies(${MUREL_TEST_TARGET} binding_exit_in_flight_child)
target_compile_definitions(${MUREL_TEST_TARGET} PRIVATE
  MUREL_EXIT_IN_FLIGHT_CHILD="$<TARGET_FILE:binding_exit_in_flight_child>")
