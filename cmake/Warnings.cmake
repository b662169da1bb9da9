# Every target of ours builds warning-free, with both gcc and clang.
function(quarnel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wconversion -Wshadow -Werror)
endfunction()
