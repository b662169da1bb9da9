#pragma once

// The PE format's names of its codes and flags, as the format's documentation and headers spell
// them ("IMAGE_FILE_MACHINE_AMD64", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"): the record gives
// them beside the numbers, the readable text as words ("nx compat").

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <span>
#include <string>
#include <vector>

namespace core {

struct FlagName {
    std::uint32_t mask;     // the flag's bits; for a field of several bits (a section's alignment) all of them
    std::uint32_t value;    // what the masked bits hold when the flag is set
    std::string_view name;  // the format's whole name: "IMAGE_FILE_DLL", "IMAGE_SCN_MEM_EXECUTE"
};

struct FlagSet {
    const char* prefix;  // "IMAGE_FILE_"
    std::span<const FlagName> flags;
    std::uint32_t ignored = 0;  // bits that are no flag (the guard flags' table stride)
};

extern const FlagSet kFileCharacteristicNames;  // IMAGE_FILE_*
extern const FlagSet kDllCharacteristicNames;   // IMAGE_DLLCHARACTERISTICS_*
extern const FlagSet kSectionFlagNames;         // IMAGE_SCN_*
extern const FlagSet kGuardFlagNames;           // IMAGE_GUARD_*

// The names of the flags `value` holds, in the order of their bits; a set bit the format does
// not name is given as its hex value ("0x00000004"), so nothing set goes unsaid. Each name is
// handed to `each` (the record's writers take them so, without a list made for each number). A
// record names the flags of every section: inline, with no call through a function object and
// no formatting library for the hex text. Every name is of capitals, digits and underscores.
template <typename Each>
void ForEachFlagName(const FlagSet& set, std::uint32_t value, Each&& each) {
    std::uint32_t named = set.ignored;
    for (const auto& flag : set.flags) {
        if ((value & flag.mask) == flag.value) each(flag.name);
        named |= flag.mask;
    }
    for (std::uint32_t rest = value & ~named; rest != 0; rest &= rest - 1) {
        const std::uint32_t bit = rest & (~rest + 1);
        std::array<char, 10> text{'0', 'x'};
        for (std::size_t i = 0; i < 8; ++i) text[2 + i] = "0123456789ABCDEF"[bit >> (28 - 4 * i) & 0xF];
        each(std::string_view(text.data(), text.size()));
    }
}
std::vector<std::string> FlagNames(const FlagSet& set, std::uint32_t value);
// The same as words for the readable text: "executable image, large address aware"; "none".
std::string FlagWords(const FlagSet& set, std::uint32_t value);

// "IMAGE_FILE_MACHINE_AMD64"; empty for a code the format does not name. The texts are made
// once, so that a record written for every file takes them without making a text.
std::string_view MachineConstantName(std::uint16_t machine);
// "IMAGE_SUBSYSTEM_WINDOWS_GUI"; empty for a code the format does not name.
std::string_view SubsystemConstantName(std::uint16_t subsystem);
// A name without its prefix as a word: "MEM_EXECUTE" -> "mem execute".
std::string NameAsWords(std::string name);

// A TimeDateStamp (seconds since 1970, UTC) as ISO 8601: "2023-01-29T17:40:29Z".
std::string TimeStampText(std::uint32_t seconds);
// The same in a buffer of its own (a stamp's text always has 20 characters: the last year a
// stamp holds is 2106), for a record that writes it without making a text.
struct TimeStampChars {
    std::array<char, 20> text;
    std::string_view View() const { return {text.data(), text.size()}; }
};
TimeStampChars TimeStamp(std::uint32_t seconds);

}  // namespace core
