#pragma once

#include <cstddef>
#include <cstdint>

// What every fuzz target defines: libFuzzer calls it with each input, the corpus replay
// (FuzzReplay.cpp) with each file of a corpus.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
