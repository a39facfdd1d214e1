# The packer tests encipher fixtures with the same keys the library was built with.
target_compile_definitions(${MUREL_TEST_TARGET} PRIVATE
  MUREL_CONTAINER_AES_KEY_HEX="${MUREL_CONTAINER_AES_KEY_HEX}"
  MUREL_CONTAINER_AES_IV_HEX="${MUREL_CONTAINER_AES_IV_HEX}"
  MUREL_CONTAINER_TEA_KEY_HEX="${MUREL_CONTAINER_TEA_KEY_HEX}")
