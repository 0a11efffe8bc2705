# Unit vocabulary: base-unit spellings, symbols and prefix policies, the SI
# and IEC prefix tables, and the currency table, generated from data/units.
set(_klpx_unit_data
  ${CMAKE_SOURCE_DIR}/data/units/base_units.tsv
  ${CMAKE_SOURCE_DIR}/data/units/profile_units.tsv
  ${CMAKE_SOURCE_DIR}/data/units/si_prefixes.tsv
  ${CMAKE_SOURCE_DIR}/data/units/iec_prefixes.tsv
  ${CMAKE_SOURCE_DIR}/data/units/currencies.tsv
  ${CMAKE_SOURCE_DIR}/data/units/compact_exceptions.tsv)
add_custom_command(
  OUTPUT ${KLPX_GENERATED_DIR}/klp_unit_tables.cpp ${KLPX_GENERATED_DIR}/klp_currency_table.cpp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_unit_tables.py
          ${CMAKE_SOURCE_DIR}/data/units
          ${KLPX_GENERATED_DIR}/klp_unit_tables.cpp
          ${KLPX_GENERATED_DIR}/klp_currency_table.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_unit_tables.py ${_klpx_unit_data}
  COMMENT "Generating the unit vocabulary tables"
  VERBATIM)
list(APPEND KLPX_GENERATED_SOURCES
  ${KLPX_GENERATED_DIR}/klp_unit_tables.cpp
  ${KLPX_GENERATED_DIR}/klp_currency_table.cpp)
