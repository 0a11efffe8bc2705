# The round-trip tests read the reader's random documents.
target_include_directories(test_writer PRIVATE ${CMAKE_SOURCE_DIR}/tests/reader)
# The whole writer suite once more with every fast path off (the
# differential tests switch both ways themselves).
add_test(NAME writer_without_fast_paths COMMAND test_writer)
set_tests_properties(writer_without_fast_paths PROPERTIES
  ENVIRONMENT KLPX_TEST_FAST_PATHS=0 LABELS writer)
