# The round-trip tests read the reader's random documents.
target_include_directories(test_writer PRIVATE ${CMAKE_SOURCE_DIR}/tests/reader)
