# The element-wise kernels are plain loops; GCC's default -O2 cost model skips
# loops that need a run-time aliasing check (outputs may alias inputs).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(
    "${MUREL_MODULE_DIR}/src/murel_vml.cpp"
    "${MUREL_MODULE_DIR}/src/murel_vector_ext_ops.cpp"
    PROPERTIES COMPILE_OPTIONS "-ftree-vectorize;-fvect-cost-model=dynamic")
endif()
