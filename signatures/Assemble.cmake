# cmake -DOUTPUT=.. -DCURATED=.. [-DIMPORTED=.. -DDATABASE=..] -P Assemble.cmake
# The curated lines, then the imported ones under a comment naming their source. Copied as
# bytes by `cmake -E cat`: names are 8-bit text, and nothing in them is CMake syntax.
set(parts ${CURATED})
if(IMPORTED)
  file(WRITE ${OUTPUT}.source
       "; Imported from ${DATABASE} (Debian's pev package, GPL-2+): its ep_only entries, in database order.\n")
  list(APPEND parts ${OUTPUT}.source ${IMPORTED})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${parts} OUTPUT_FILE ${OUTPUT}.new RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot assemble ${OUTPUT}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
