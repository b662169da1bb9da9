#pragma once

#include <cstdint>

namespace core::rules {

// The DOS program LLVM's LLD writes at 0x40 of every image it links, in its MSVC mode (lld-link)
// and its MinGW one alike, with the NT headers right after it at 0x78 and no Rich header between.
// Microsoft's linker ends the same message with "\r\r\n$" and puts its Rich header behind it;
// GNU ld ends it so too and starts the NT headers at 0x80.
inline constexpr std::uint32_t kLldDosProgramOffset = 0x40;
inline constexpr std::uint32_t kLldNtHeadersOffset = 0x78;
inline constexpr std::uint8_t kLldDosProgram[] = {
    0x0e, 0x1f, 0xba, 0x0e, 0x00, 0xb4, 0x09, 0xcd, 0x21, 0xb8, 0x01, 0x4c, 0xcd, 0x21,  // print, exit
    'T',  'h',  'i',  's',  ' ',  'p',  'r',  'o',  'g',  'r',  'a',  'm',  ' ',  'c',
    'a',  'n',  'n',  'o',  't',  ' ',  'b',  'e',  ' ',  'r',  'u',  'n',  ' ',  'i',
    'n',  ' ',  'D',  'O',  'S',  ' ',  'm',  'o',  'd',  'e',  '.',  '$',  0x00, 0x00};
static_assert(sizeof(kLldDosProgram) == kLldNtHeadersOffset - kLldDosProgramOffset);

}  // namespace core::rules
