# Lexer state and action tables, generated from data/lexer/.
set(_klp_lex_gen_outputs
  ${KLPX_GENERATED_DIR}/klp_lex_gen.h
  ${KLPX_GENERATED_DIR}/klp_lex_tables.cpp)
add_custom_command(
  OUTPUT ${_klp_lex_gen_outputs}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_lexer_tables.py
          ${CMAKE_SOURCE_DIR}/data/lexer ${KLPX_GENERATED_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_lexer_tables.py
          ${CMAKE_SOURCE_DIR}/data/lexer/state_table.txt
          ${CMAKE_SOURCE_DIR}/data/lexer/actions.txt
  COMMENT "Generating the lexer tables"
  VERBATIM)
list(APPEND KLPX_GENERATED_SOURCES ${KLPX_GENERATED_DIR}/klp_lex_tables.cpp)
list(APPEND KLPX_GENERATED_HEADERS ${KLPX_GENERATED_DIR}/klp_lex_gen.h)
