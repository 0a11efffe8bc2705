# SI conversion table, quantity kinds, exact factors and powers of ten,
# generated from data/units/si_conversion.tsv.
add_custom_command(
  OUTPUT ${KLPX_GENERATED_DIR}/klp_si_table.cpp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_si_table.py
          ${CMAKE_SOURCE_DIR}/data/units
          ${KLPX_GENERATED_DIR}/klp_si_table.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_si_table.py
          ${CMAKE_SOURCE_DIR}/data/units/si_conversion.tsv
          ${CMAKE_SOURCE_DIR}/data/units/base_units.tsv
  COMMENT "Generating the SI conversion table"
  VERBATIM)
list(APPEND KLPX_GENERATED_SOURCES ${KLPX_GENERATED_DIR}/klp_si_table.cpp)
