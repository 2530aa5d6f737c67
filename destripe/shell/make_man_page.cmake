# Makes destripe(1) with help2man from `destripe --help`, with the analyze
# command's own --help as a section of its own; both rendered as lists
# (options and examples as tagged paragraphs) by help_to_roff.awk.
foreach(part main analyze)
  if(part STREQUAL "analyze")
    set(args analyze --help)
    set(awk_args)
  else()
    set(args --help)
    set(awk_args -v only=examples)
  endif()
  execute_process(COMMAND ${DESTRIPE} ${args} COMMAND ${AWK} ${awk_args} -f ${HELP_TO_ROFF}
                  OUTPUT_VARIABLE ${part} RESULTS_VARIABLE status)
  foreach(s IN LISTS status)
    if(NOT s EQUAL 0)
      message(FATAL_ERROR "destripe ${args} | awk failed")
    endif()
  endforeach()
endforeach()
# help2man include files: a [section] line, then roff text; [=EXAMPLES]
# replaces the examples help2man would run together into one paragraph.
file(WRITE ${OUT}.include "[ANALYZE]\n${analyze}\n[=EXAMPLES]\n${main}\n")
execute_process(
  COMMAND ${HELP2MAN} --no-info --section 1 --version-string=${VERSION}
          --name "remove faint periodic stripes from video" --include ${OUT}.include -o ${OUT} ${DESTRIPE}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
