# The Python tools that tests and benchmarks run (host module, C hosts, container and
# weight writers, training features, product checks) need an interpreter with NumPy and
# SciPy: the first python3 on the search path that imports both (an interpreter of one's
# own, such as a pyenv shim, often has neither).
function(murel_python_has_numpy result candidate)
  execute_process(COMMAND "${candidate}" -c "import numpy, scipy" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
if(NOT Python3_EXECUTABLE)
  find_program(MUREL_PYTHON NAMES python3 NAMES_PER_DIR VALIDATOR murel_python_has_numpy)
  if(MUREL_PYTHON)
    set(Python3_EXECUTABLE "${MUREL_PYTHON}")
  endif()
endif()
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(MUREL_PYTHON_COMMAND "${Python3_EXECUTABLE}")
else()
  set(MUREL_PYTHON_COMMAND python3)
endif()
