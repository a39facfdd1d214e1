# The host module drives the shared library through ctypes; a sanitizer-instrumented
# library cannot be loaded into a plain interpreter, so the test runs in normal builds only.
if(TARGET murel AND NOT MUREL_SANITIZE AND NOT MUREL_TSAN AND EXISTS /usr/bin/python3)
  add_test(NAME binding_python_host
    COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/tools/host/test_murel_filter.py")
  set_tests_properties(binding_python_host PROPERTIES
    ENVIRONMENT "MUREL_LIBRARY=$<TARGET_FILE:murel>" LABELS binding)
  add_dependencies(${MUREL_TEST_TARGET} murel)
endif()
