# Cipher keys of enciphered container entries. They are build settings rather than
# constants in the sources, so that a product build can supply its own values
# (-DMUREL_CONTAINER_AES_KEY_HEX=...). The defaults are the values every container
# made for this project is enciphered with.
set(MUREL_CONTAINER_AES_KEY_HEX "1f658da74a97c0caeec310b0cddea0fa" CACHE STRING
  "AES-128 key of enciphered container entries (32 hex digits)")
set(MUREL_CONTAINER_AES_IV_HEX "f7c0e6b0245ee6bbf073f278b6b1d834" CACHE STRING
  "AES-128-CBC initialisation vector of enciphered container entries (32 hex digits)")
set(MUREL_CONTAINER_TEA_KEY_HEX "287f7c5f874ea238126442aebf84a409" CACHE STRING
  "TEA key: four 32-bit words, most significant digit first (32 hex digits)")

foreach(setting MUREL_CONTAINER_AES_KEY_HEX MUREL_CONTAINER_AES_IV_HEX MUREL_CONTAINER_TEA_KEY_HEX)
  if(NOT "${${setting}}" MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "${setting} must hold exactly 32 hexadecimal digits")
  endif()
  string(LENGTH "${${setting}}" setting_length)
  if(NOT setting_length EQUAL 32)
    message(FATAL_ERROR "${setting} must hold exactly 32 hexadecimal digits")
  endif()
endforeach()

# Only the unit holding the ciphers sees the keys.
set_source_files_properties("${MUREL_MODULE_DIR}/src/murel_crypto.cpp" PROPERTIES
  COMPILE_DEFINITIONS
  "MUREL_CONTAINER_AES_KEY_HEX=\"${MUREL_CONTAINER_AES_KEY_HEX}\";MUREL_CONTAINER_AES_IV_HEX=\"${MUREL_CONTAINER_AES_IV_HEX}\";MUREL_CONTAINER_TEA_KEY_HEX=\"${MUREL_CONTAINER_TEA_KEY_HEX}\"")
