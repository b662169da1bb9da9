# Every target of ours builds warning-free, with both gcc and clang.
function(quarnel_warnings target)
  # Designated initializers leave the other members at their defaults on purpose; gcc 12
  # warns about them anyway.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wconversion -Wshadow -Werror -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # gcc 12 reports impossible overlaps in inlined std::string appends (its bug 105329).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
