# A program that exits while its threads make tensors; tensor_exit_test.cpp runs it as a
# subprocess.
add_executable(blas_tensor_exit_child "${CMAKE_CURRENT_LIST_DIR}/tensor_exit_child.cpp")
target_link_libraries(blas_tensor_exit_child PRIVATE murel_blas)
target_include_directories(blas_tensor_exit_child PRIVATE "${CMAKE_SOURCE_DIR}/tests")
add_dependencies(${MUREL_TEST_TARGET} blas_tensor_exit_child)
target_compile_definitions(${MUREL_TEST_TARGET} PRIVATE
  MUREL_TENSOR_EXIT_CHILD="$<TARGET_FILE:blas_tensor_exit_child>")
