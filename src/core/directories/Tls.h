#pragma once

// The TLS directory: where the callbacks the loader runs before the entry point are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/ImageReader.h"

namespace core {

struct TlsDirectory {
    std::uint64_t startAddressOfRawData = 0;
    std::uint64_t endAddressOfRawData = 0;
    std::uint64_t addressOfIndex = 0;
    std::uint64_t addressOfCallBacks = 0;
    std::uint32_t sizeOfZeroFill = 0;
    std::uint32_t characteristics = 0;
    std::vector<std::uint64_t> callbacks;  // virtual addresses, in the array's order
    std::vector<std::string> notes;
};

inline constexpr std::size_t kMaxTlsCallbacks = 1024;

std::optional<TlsDirectory> ReadTls(ImageReader& reader);

}  // namespace core
