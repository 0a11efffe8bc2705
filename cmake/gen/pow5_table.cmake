# The 128-bit powers of five of the short decimal reader.
add_custom_command(
  OUTPUT ${KLPX_GENERATED_DIR}/klp_pow5_table.h
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_pow5_table.py
          ${KLPX_GENERATED_DIR}/klp_pow5_table.h
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_pow5_table.py
  COMMENT "Generating the powers of five"
  VERBATIM)
list(APPEND KLPX_GENERATED_HEADERS ${KLPX_GENERATED_DIR}/klp_pow5_table.h)
