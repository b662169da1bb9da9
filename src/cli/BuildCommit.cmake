# Writes the commit header (OUT) with the commit the sources are at, at every build (not only when the
# tree is configured), and touches it only when the commit changed, so a build after a pull
# names the commit it was built from and an unchanged one rebuilds nothing.
execute_process(COMMAND git -C "${SOURCE}" rev-parse --short=12 HEAD OUTPUT_VARIABLE commit
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT commit)
  set(commit unknown)
endif()
file(WRITE "${OUT}.new" "#define QUARNEL_COMMIT \"${commit}\"\n")
configure_file("${OUT}.new" "${OUT}" COPYONLY)
file(REMOVE "${OUT}.new")
