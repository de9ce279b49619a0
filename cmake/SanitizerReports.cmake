# Run by CTest under WQ_SANITIZE as the suite's first and last test.
# -DACTION=clear empties the folder the sanitizers' reports go to;
# -DACTION=check fails when any report is there, and prints them.  The
# reports of every process the tests start (helpers, tools, forked
# children) land in that folder, also where the process that made them
# was expected to fail and its failure passed for the one expected.
if(ACTION STREQUAL "clear")
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
elseif(ACTION STREQUAL "check")
  file(GLOB reports "${DIR}/*")
  if(reports)
    foreach(report ${reports})
      file(READ "${report}" text)
      message("${report}:\n${text}")
    endforeach()
    list(LENGTH reports count)
    message(FATAL_ERROR "${count} sanitizer report(s) during the tests")
  endif()
else()
  message(FATAL_ERROR "ACTION must be clear or check")
endif()
