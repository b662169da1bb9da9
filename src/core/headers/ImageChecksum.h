#pragma once

// The optional header's CheckSum as the system computes it (drivers, boot-time and a few
// system DLLs must carry a true one): the file as 16-bit little-endian words summed with the
// carry folded back in, the CheckSum field itself read as zero, then the file's length added.

#include <cstdint>

#include "core/bytes/FileSource.h"
#include "core/headers/PeImage.h"

namespace core {

// The sum over every byte of `file` with the four bytes at `checkSumOffset` read as zero (an
// odd last byte is a word of its own); the length added modulo 2^32. Reads the whole file.
std::uint32_t ImageChecksum(const FileSource& file, std::uint64_t checkSumOffset);

// Where a PE image's CheckSum field lies in the file (both layouts put it at one offset).
std::uint64_t CheckSumOffset(const PeImage& image);

}  // namespace core
