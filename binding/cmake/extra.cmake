# The built-in model containers are embedded by the assembler (.incbin), which is far
# faster than compiling them as C arrays. Their paths are handed in as macros, and the
# object depends on the files so that a new container rebuilds it.
# MUREL_MODELS_DIR lets a build embed other containers (candidates from training) to
# score them through the exported interface; products use the committed ones.
set(MUREL_MODELS_DIR "${CMAKE_SOURCE_DIR}/models" CACHE PATH "Folder of the built-in model containers")
set(_murel_models_dir "${MUREL_MODELS_DIR}")
set(_murel_model_pro "${_murel_models_dir}/MUREL_OVRA_PRO_V1.oxu")
set(_murel_model_tel "${_murel_models_dir}/MUREL_OVRA_TEL_V2.oxu")
foreach(_model IN ITEMS "${_murel_model_pro}" "${_murel_model_tel}")
  if(NOT EXISTS "${_model}")
    message(FATAL_ERROR "Built-in model container missing: ${_model}")
  endif()
endforeach()
set_source_files_properties("${MUREL_MODULE_DIR}/src/murel_models.S" PROPERTIES
  COMPILE_DEFINITIONS "MUREL_MODEL_OVRA_PRO_V1_PATH=\"${_murel_model_pro}\";MUREL_MODEL_OVRA_TEL_V2_PATH=\"${_murel_model_tel}\""
  OBJECT_DEPENDS "${_murel_model_pro};${_murel_model_tel}")
