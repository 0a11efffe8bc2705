# Unit profiles: atom, unsupported-code, reverse and prefix tables of the
# seven outside vocabularies, generated from data/profiles.
file(GLOB _klpx_profile_data CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/profiles/*.tsv)
add_custom_command(
  OUTPUT ${KLPX_GENERATED_DIR}/klp_profile_tables.inc ${KLPX_GENERATED_DIR}/klp_profile_tables.cpp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_profile_tables.py
          ${CMAKE_SOURCE_DIR}/data/profiles
          ${KLPX_GENERATED_DIR}/klp_profile_tables.inc
          ${KLPX_GENERATED_DIR}/klp_profile_tables.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_profile_tables.py ${_klpx_profile_data}
  COMMENT "Generating the unit profile tables"
  VERBATIM)
list(APPEND KLPX_GENERATED_SOURCES ${KLPX_GENERATED_DIR}/klp_profile_tables.cpp)
list(APPEND KLPX_GENERATED_HEADERS ${KLPX_GENERATED_DIR}/klp_profile_tables.inc)
