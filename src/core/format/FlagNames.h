#pragma once

// The PE format's names of its codes and flags, as the format's documentation and headers spell
// them ("IMAGE_FILE_MACHINE_AMD64", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"): the record gives
// them beside the numbers, the readable text as words ("nx compat").

#include <cstdint>
#include <functional>
#include <string_view>
#include <span>
#include <string>
#include <vector>

namespace core {

struct FlagName {
    std::uint32_t mask;   // the flag's bits; for a field of several bits (a section's alignment) all of them
    std::uint32_t value;  // what the masked bits hold when the flag is set
    const char* name;     // the format's whole name: "IMAGE_FILE_DLL", "IMAGE_SCN_MEM_EXECUTE"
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
// handed to `each` (the record's writers take them so, without a list made for each number).
void ForEachFlagName(const FlagSet& set, std::uint32_t value, const std::function<void(std::string_view)>& each);
std::vector<std::string> FlagNames(const FlagSet& set, std::uint32_t value);
// The same as words for the readable text: "executable image, large address aware"; "none".
std::string FlagWords(const FlagSet& set, std::uint32_t value);

// "IMAGE_FILE_MACHINE_AMD64"; empty for a code the format does not name.
std::string MachineConstantName(std::uint16_t machine);
// "IMAGE_SUBSYSTEM_WINDOWS_GUI"; empty for a code the format does not name.
std::string SubsystemConstantName(std::uint16_t subsystem);
// A name without its prefix as a word: "MEM_EXECUTE" -> "mem execute".
std::string NameAsWords(std::string name);

// A TimeDateStamp (seconds since 1970, UTC) as ISO 8601: "2023-01-29T17:40:29Z".
std::string TimeStampText(std::uint32_t seconds);

}  // namespace core
