option(QUARNEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUARNEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# A libFuzzer target, under clang on Linux only (the corpus replays run in every tree). It
# compiles the sources it tests itself, so only it carries the coverage hooks:
#   quarnel_fuzzer(name SOURCES target.cpp tested.cpp... [LIBRARIES header-only libraries...])
function(quarnel_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 fuzzer "" "" "SOURCES;LIBRARIES")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR WIN32)
    return()
  endif()
  add_executable(${name} ${fuzzer_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  # The core's digests come from libcrypto.
  target_link_libraries(${name} PRIVATE ${fuzzer_LIBRARIES} OpenSSL::Crypto)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  quarnel_warnings(${name})
endfunction()
