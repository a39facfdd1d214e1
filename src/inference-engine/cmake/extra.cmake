# ONNX Runtime (imported in cmake/dependencies.cmake) runs the ONNX networks.
target_link_libraries(${MUREL_MODULE_TARGET} PUBLIC murel::onnxruntime)
