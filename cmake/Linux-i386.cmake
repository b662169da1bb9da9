# The portable core and the command-line front end as 32-bit Linux programs, so the tests run
# with a 32-bit size_t as the product has. The host runs 64-bit code only: ctest runs the
# tests under qemu's i386 user-mode emulation, which a plain Linux program needs nothing else for.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
# LeakSanitizer stops the other threads through ptrace, which qemu-user does not offer: it would
# spin at exit. Every other check of the sanitizers stays on. A smaller quarantine of freed
# memory: the default 256 MB, beside ASan's shadow, runs a 32-bit address space under qemu out
# of room in the tests that build many deep-scan tables.
set(CMAKE_CROSSCOMPILING_EMULATOR env ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=32 /usr/bin/qemu-i386-static)
# OpenSSL's libcrypto from Debian's i386 multiarch folder (libssl-dev:i386), not the host's;
# gcc -m32 finds its i386 configuration header by itself.
set(OPENSSL_CRYPTO_LIBRARY /usr/lib/i386-linux-gnu/libcrypto.so CACHE FILEPATH "")
set(OPENSSL_SSL_LIBRARY /usr/lib/i386-linux-gnu/libssl.so CACHE FILEPATH "")
