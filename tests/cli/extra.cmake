# The program's console and file helpers are tested in-process as well; the
# dispatcher and its texts are tested by running the built program.
target_sources(test_cli PRIVATE
  ${CMAKE_SOURCE_DIR}/cli/console.cpp
  ${CMAKE_SOURCE_DIR}/cli/files.cpp
  ${CMAKE_SOURCE_DIR}/cli/usage.cpp
  ${CMAKE_SOURCE_DIR}/cli/bench_gen.cpp
  ${CMAKE_SOURCE_DIR}/cli/bench_options.cpp
  ${CMAKE_SOURCE_DIR}/cli/bench_rounds.cpp
  ${CMAKE_SOURCE_DIR}/cli/bench_stream.cpp
  ${CMAKE_SOURCE_DIR}/cli/cmd_bench.cpp)
target_include_directories(test_cli PRIVATE ${CMAKE_SOURCE_DIR}/cli)
# The document commands' option parser, value printer and double text.
target_sources(test_cli PRIVATE
  ${CMAKE_SOURCE_DIR}/cli/dom_print.cpp
  ${CMAKE_SOURCE_DIR}/cli/unit_opts.cpp)
# The events command's display lines.
target_sources(test_cli PRIVATE ${CMAKE_SOURCE_DIR}/cli/event_line.cpp)
# pretty-print is run over the reader tests' random documents.
target_include_directories(test_cli PRIVATE ${CMAKE_SOURCE_DIR}/tests/reader)
# convert: the JSON reader and both directions, in-process.
target_sources(test_cli PRIVATE
  ${CMAKE_SOURCE_DIR}/cli/json_reader.cpp
  ${CMAKE_SOURCE_DIR}/cli/convert_to_json.cpp)
# pretty-print in-process, over inputs whose seeks fail.
target_sources(test_cli PRIVATE ${CMAKE_SOURCE_DIR}/cli/cmd_pretty.cpp)
