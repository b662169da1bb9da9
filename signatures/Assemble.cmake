# cmake -DOUTPUT=.. [-DCURATED=..] [-DIMPORTED=.. -DDATABASE=.. -DENTRIES=..] -P Assemble.cmake
# The curated lines, if any, then the imported ones under a comment naming their source and
# which of its entries they are. Copied as bytes by `cmake -E cat`: names are 8-bit text, and
# nothing in them is CMake syntax.
set(parts ${CURATED})
if(IMPORTED)
  file(WRITE ${OUTPUT}.source
       "; Imported from ${DATABASE} (Debian's pev package, GPL-2+): its ${ENTRIES} entries, in database order.\n")
  list(APPEND parts ${OUTPUT}.source ${IMPORTED})
elseif(NOT CURATED)
  file(WRITE ${OUTPUT}.source "; No signature database was found when this file was built: it holds no signatures.\n")
  list(APPEND parts ${OUTPUT}.source)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${parts} OUTPUT_FILE ${OUTPUT}.new RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot assemble ${OUTPUT}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
