# cmake -DIMPORTER=signs_importer -DWORK=scratch-folder -P ImporterTest.cmake
# The importer program: both files written from one database, and every failure an exit
# status with a reason, never a half-written file.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(SEND_ERROR "${what}: got [${actual}], expected [${expected}]")
  endif()
endfunction()

# A byte order mark, CR-only line endings, an entry of each kind and one marked neither way.
string(ASCII 13 cr)
string(ASCII 239 187 191 byte_order_mark)
file(WRITE ${WORK}/userdb.txt
     "${byte_order_mark}[At entry]${cr}signature = 60 E8${cr}ep_only = true${cr}${cr}"
     "[Anywhere]${cr}signature = 90 ?? 91${cr}ep_only = false${cr}${cr}[Unmarked]${cr}signature = 92${cr}")
execute_process(COMMAND ${IMPORTER} ${WORK}/userdb.txt --output ${WORK}/Signs.txt --deep-output ${WORK}/SignsDeep.txt
                RESULT_VARIABLE status ERROR_VARIABLE report)
expect("status" "${status}" "0")
file(READ ${WORK}/Signs.txt signs)
file(READ ${WORK}/SignsDeep.txt deep)
expect("entry-point lines" "${signs}" "[At entry=60E8]\n")
expect("deep lines" "${deep}" "[Anywhere=90::91]\n")
expect("report" "${report}"
       "import: 1 written, 2 skipped (not ep_only = true), 0 dropped, 0 renamed\nimport, deep: 1 written, 2 skipped (not ep_only = false), 0 dropped, 0 renamed\n")

# A failure: the exit status, a message that says why, and no file left behind.
function(expect_failure what text expected_status)
  execute_process(COMMAND ${IMPORTER} ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE message)
  expect("${what}: status" "${status}" "${expected_status}")
  string(FIND "${message}" "${text}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${what}: [${message}] does not say [${text}]")
  endif()
  file(GLOB left ${WORK}/a.txt* ${WORK}/none)
  expect("${what}: files left" "${left}" "")
endfunction()

set(outputs --output ${WORK}/a.txt --deep-output ${WORK}/b.txt)
expect_failure("missing database" "missing.txt: " 1 ${WORK}/missing.txt ${outputs})
expect_failure("folder as database" "not a regular file" 1 ${WORK} ${outputs})
expect_failure("output in a missing folder" "cannot write" 1
               ${WORK}/userdb.txt --output ${WORK}/none/a.txt --deep-output ${WORK}/b.txt)
expect_failure("no deep output named" "usage:" 2 ${WORK}/userdb.txt --output ${WORK}/a.txt)

# An assembled file rewritten without the lines whose pattern an earlier line has, every other
# byte kept, and the count told; a file that is not there fails with its name.
file(WRITE ${WORK}/assembled.txt "; header\n[A=60]\r\n[B=60]\r\n[C=61]\n[D=60E]\n[E=60E:]")
execute_process(COMMAND ${IMPORTER} --drop-duplicates ${WORK}/assembled.txt RESULT_VARIABLE status ERROR_VARIABLE report)
expect("drop: status" "${status}" "0")
# Compared as hex: file(READ) as text leaves out the CRs.
file(READ ${WORK}/assembled.txt assembled HEX)
string(HEX "; header\n[A=60]\r\n[C=61]\n[D=60E]\n" expected_hex)
expect("drop: lines (hex)" "${assembled}" "${expected_hex}")
expect("drop: report" "${report}" "${WORK}/assembled.txt: 2 lines with the pattern of an earlier line left out\n")
expect_failure("drop: missing file" "missing.txt: " 1 --drop-duplicates ${WORK}/missing.txt)
expect_failure("drop: no file named" "usage:" 2 --drop-duplicates)
