# cmake -DOUTPUT=.. [-DCURATED=..] [-DIMPORTED=.. -DDATABASE=..
#       -DENTRIES=..] [-DDROPPED=..] [-DIMPORTER=signs_importer] -P Assemble.cmake
# The curated lines, if any, then the imported ones under a comment naming their source and
# which of its entries they are. Copied as bytes by `cmake -E cat`: names are 8-bit text, and
# nothing in them is CMake syntax. With IMPORTER, a line whose pattern an earlier line has is
# left out: the first matching line is the answer, so such a line never is one (the database
# repeats many patterns under other names).
set(parts ${CURATED})
if(IMPORTED AND DROPPED)
  # Lines of the imported part that fire on plain compiler output are left out, whole lines only.
  file(READ ${IMPORTED} imported_text)
  file(STRINGS ${DROPPED} dropped_lines REGEX "^\\[")
  foreach(line IN LISTS dropped_lines)
    string(REPLACE "${line}\n" "" imported_text "${imported_text}")
    string(REPLACE "${line}\r\n" "" imported_text "${imported_text}")
  endforeach()
  file(WRITE ${OUTPUT}.imported "${imported_text}")
  set(IMPORTED ${OUTPUT}.imported)
endif()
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
if(IMPORTER)
  execute_process(COMMAND ${IMPORTER} --drop-duplicates ${OUTPUT}.new RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot leave the duplicate patterns out of ${OUTPUT}")
  endif()
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
