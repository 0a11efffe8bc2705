# Runs one example program and compares what it prints with golden files.
#   cmake -DPROGRAM=<exe> -DARGS=<arg,arg,...> -DEXIT=<status> -DOUT=<file>
#         [-DERR=<file>] [-DVALIDATE=<kelpix> -DSAVE=<file>] -P check_output.cmake
# Standard error must equal ERR, or be empty without it. With VALIDATE the
# output is a document: it is saved to SAVE and `kelpix validate` must
# accept it. Run from the source tree, so that file names in the output are
# relative to it.
string(REPLACE "," ";" args "${ARGS}")
execute_process(COMMAND ${PROGRAM} ${args}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(failed "")
if(NOT status STREQUAL EXIT)
  string(APPEND failed "exit status ${status}, expected ${EXIT}\n")
endif()
file(READ ${OUT} expected)
if(NOT out STREQUAL expected)
  string(APPEND failed "standard output differs from ${OUT}\n--- printed:\n${out}--- expected:\n${expected}")
endif()
set(expected "")
if(ERR)
  file(READ ${ERR} expected)
endif()
if(NOT err STREQUAL expected)
  string(APPEND failed "standard error differs\n--- printed:\n${err}--- expected:\n${expected}")
endif()
if(VALIDATE)
  file(WRITE ${SAVE} "${out}")
  execute_process(COMMAND ${VALIDATE} validate ${SAVE}
    OUTPUT_VARIABLE vout ERROR_VARIABLE verr RESULT_VARIABLE vstatus)
  if(NOT vstatus STREQUAL 0)
    string(APPEND failed "the output does not read back: kelpix validate exits ${vstatus}\n${vout}${verr}")
  endif()
endif()
if(failed)
  message(FATAL_ERROR "${PROGRAM} ${args}:\n${failed}")
endif()
