// A program that crashes as soon as it starts, as a system library crashing inside a check
// takes its process down: the tests of the signature check asked apart run it in the check's
// place.
#include <cstdio>

int main(int argc, char** argv) {
    std::printf("partial answer");  // as a crash report on standard output would begin
    std::fflush(stdout);
    volatile int* nowhere = argc > 99 ? reinterpret_cast<volatile int*>(argv) : nullptr;
    return *nowhere;
}
