# Makes destripe(1) with help2man from `destripe --help`, with the analyze
# command's own --help as a section of its own.
execute_process(COMMAND ${DESTRIPE} analyze --help OUTPUT_VARIABLE analyze RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "destripe analyze --help failed")
endif()
# help2man include files: a [section] line, then roff text.
string(REPLACE "\\" "\\\\" analyze "${analyze}")
string(REPLACE "-" "\\-" analyze "${analyze}")
file(WRITE ${OUT}.include "[ANALYZE]\n.nf\n${analyze}\n.fi\n")
execute_process(
  COMMAND ${HELP2MAN} --no-info --section 1 --version-string=${VERSION}
          --name "remove faint periodic stripes from video" --include ${OUT}.include -o ${OUT} ${DESTRIPE}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
