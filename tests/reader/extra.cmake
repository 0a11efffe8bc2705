# The split-equivalence tests and the fuzz seeds once more with the one
# fast-path switch off: the reader's, the validator's and every number text,
# tree and writer fast path (the differential tests switch both ways
# themselves).
add_test(NAME reader_without_fast_paths
  COMMAND test_reader --gtest_filter=SplitEquivalence.*:FuzzCorpus.*)
set_tests_properties(reader_without_fast_paths PROPERTIES
  ENVIRONMENT KLPX_TEST_FAST_PATHS=0 LABELS reader)
