# tests/<module>/**/*_test.cpp form one GoogleTest program per module: test_<module>.
include(GoogleTest)

foreach(name IN LISTS MUREL_MODULES)
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${name}/*_test.cpp")
  if(NOT test_sources)
    continue()
  endif()
  file(GLOB_RECURSE helper_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${name}/*_helpers.cpp")
  add_executable(test_${name} ${test_sources} ${helper_sources})
  target_link_libraries(test_${name} PRIVATE murel_${name} GTest::gtest_main GTest::gmock)
  target_include_directories(test_${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/${name}")
  target_compile_definitions(test_${name} PRIVATE
    MUREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MUREL_BINARY_DIR="${CMAKE_BINARY_DIR}" MUREL_PYTHON="${MUREL_PYTHON_COMMAND}")
  if(EXISTS "${CMAKE_SOURCE_DIR}/tests/${name}/extra.cmake")
    set(MUREL_TEST_TARGET test_${name})
    include("${CMAKE_SOURCE_DIR}/tests/${name}/extra.cmake")
  endif()
  gtest_discover_tests(test_${name} WORKING_DIRECTORY "${CMAKE_BINARY_DIR}" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${name}")
endforeach()

# The training scripts compute the networks' inputs in NumPy; this check keeps them equal
# to the library's own feature path (through murel_feature_dump) while the networks are
# retrained.
if(Python3_Interpreter_FOUND)
  add_test(NAME train_features COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/train/test_features.py")
  set_tests_properties(train_features PROPERTIES LABELS "train" TIMEOUT 120
    ENVIRONMENT "MUREL_FEATURE_DUMP=$<TARGET_FILE:murel_feature_dump>;OPENBLAS_NUM_THREADS=1;OMP_NUM_THREADS=1")
endif()

# The shipped form of the library, checked in builds that are not instrumented (an
# instrumented library cannot be loaded by a plain interpreter, and is not shipped):
# run path and install layout, and the hardening flags.
if(TARGET murel AND NOT MUREL_SANITIZE AND NOT MUREL_TSAN AND NOT MUREL_FUZZ AND Python3_Interpreter_FOUND)
  add_test(NAME product_install
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/check_product.py" install
      --build "${CMAKE_BINARY_DIR}" --libdir "${CMAKE_INSTALL_LIBDIR}"
      --includedir "${CMAKE_INSTALL_INCLUDEDIR}" --cxx "${CMAKE_CXX_COMPILER}" --cmake "${CMAKE_COMMAND}"
      --ort-dir "${MUREL_ONNXRUNTIME_DIR}")
  set(_murel_fortify "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:--fortify>")
  add_test(NAME product_hardening
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/check_product.py" hardening
      --library "$<TARGET_FILE:murel>" ${_murel_fortify}
    COMMAND_EXPAND_LISTS)
  set_tests_properties(product_install product_hardening PROPERTIES LABELS product TIMEOUT 300)
endif()
