#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace core {

// Drains the user interface's message queue. The signature scan calls it as it goes so the
// window repaints during long scans; natively it does nothing or counts.
using Pump = std::function<void()>;

// 8 uppercase hex digits, zero-padded: the text of every number the program shows.
std::string HexDwordText(std::uint32_t value);
// Two uppercase hex digits per byte, in buffer order, no separators.
std::string BytesHexText(std::span<const std::uint8_t> bytes);

// The same text, pumping after every byte.
std::string BytesToHex(std::span<const std::uint8_t> bytes, const Pump& pump);

}  // namespace core
