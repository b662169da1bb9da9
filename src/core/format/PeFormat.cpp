/*
 * Turns PE codes into short fixed texts by plain lookups that share no state. A value without a
 * text still gets an answer, "Unknown" for a subsystem and an empty string elsewhere, so callers
 * never receive a null pointer.
 */
#include "core/format/PeFormat.h"

namespace core {

std::string SubsystemName(std::uint16_t code) {
    // The enum's underlying type is fixed, so casting any 16-bit code is well defined; 10
    // (EfiApplication) is an enumerator yet still ends in the default.
    switch (static_cast<Subsystem>(code)) {
    case Subsystem::Native: return "Native";
    case Subsystem::WindowsGui: return "Win32 GUI";
    case Subsystem::WindowsConsole: return "Win32 Console";
    case Subsystem::Os2Console: return "OS/2 Console";
    case Subsystem::PosixConsole: return "POSIX Console";
    default: return "Unknown";
    }
}

const char* MachineName(std::uint16_t machine) {
    switch (static_cast<Machine>(machine)) {
    case Machine::I386: return "i386";
    case Machine::R4000: return "r4000";
    case Machine::Alpha: return "alpha";
    case Machine::Arm: return "arm";
    case Machine::ArmThumb2: return "arm_thumb2";
    case Machine::PowerPc: return "powerpc";
    case Machine::Ia64: return "ia64";
    case Machine::Ebc: return "ebc";
    case Machine::RiscV32: return "riscv32";
    case Machine::RiscV64: return "riscv64";
    case Machine::Amd64: return "amd64";
    case Machine::Arm64: return "arm64";
    case Machine::Unknown: break;
    }
    // Reached by Machine::Unknown and by codes outside the enum, such as 0x1234.
    return "";
}

const char* DataDirectoryName(std::size_t index) {
    // Must stay in DirectorySlot's order, as the index alone picks the text: 10 gives
    // "load_config". A missing entry would compile and leave a null pointer.
    static constexpr const char* kNames[kDataDirectoryCount] = {
        "export", "import",       "resource",       "exception", "security",    "base_relocation",
        "debug",  "architecture", "global_pointer", "tls",       "load_config", "bound_import",
        "iat",    "delay_import", "clr_runtime",    "reserved"};
    return index < kDataDirectoryCount ? kNames[index] : "";
}

const char* SectionFlagName(SectionFlag flag) {
    switch (flag) {
    case SectionFlag::Code: return "code";
    case SectionFlag::InitializedData: return "initialized_data";
    case SectionFlag::UninitializedData: return "uninitialized_data";
    case SectionFlag::Discardable: return "discardable";
    case SectionFlag::NotCached: return "not_cached";
    case SectionFlag::NotPaged: return "not_paged";
    case SectionFlag::Shared: return "shared";
    case SectionFlag::Execute: return "execute";
    case SectionFlag::Read: return "read";
    case SectionFlag::Write: return "write";
    }
    // Takes one flag at a time: a combination such as 0x60000000 (execute and read) equals no case
    // and ends here.
    return "";
}

}  // namespace core
