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
