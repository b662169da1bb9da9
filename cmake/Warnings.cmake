# Every target of ours builds warning-free, with both gcc and clang.
function(quarnel_warnings target)
  # Designated initializers leave the other members at their defaults on purpose; gcc 12
  # warns about them anyway.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wconversion -Wshadow -Werror -Wno-missing-field-initializers
                                           -Wcast-qual -Wformat=2
                                           $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Woverloaded-virtual>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A function of one file only belongs in an anonymous namespace; gcc says so here.
    target_compile_options(${target} PRIVATE -Wmissing-declarations)
    # gcc 12 reports impossible overlaps in inlined std::string appends (its bug 105329).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  else()
    # clang's -Wmissing-declarations is another check; this is the one gcc's name stands for.
    target_compile_options(${target} PRIVATE -Wmissing-prototypes -Wmissing-declarations)
  endif()
endfunction()
