#pragma once

// The PE format's numbers, named once: the headers' sizes and signatures, where each field of
// the NT headers lies in the 32-bit and in the 64-bit layout, where each field of a section
// header lies, and the codes of subsystems, machines, data-directory slots and section flags.

#include <cstddef>
#include <cstdint>
#include <string>

namespace core {

inline constexpr std::size_t kDosHeaderSize = 64;
inline constexpr std::size_t kDosNtHeadersOffset = 60;  // e_lfanew, the file offset of the NT headers
inline constexpr std::size_t kNtHeadersSize = 248;      // IMAGE_NT_HEADERS32
inline constexpr std::size_t kNtHeadersSize64 = 264;    // IMAGE_NT_HEADERS64
inline constexpr std::size_t kFileHeaderEnd = 24;       // signature + COFF file header
inline constexpr std::size_t kSectionHeaderSize = 40;
inline constexpr std::uint16_t kMzSignature = 0x5A4D;
inline constexpr std::uint32_t kPeSignature = 0x00004550;
inline constexpr std::uint16_t kMagicPe32 = 0x10B;
inline constexpr std::uint16_t kMagicPe32Plus = 0x20B;
inline constexpr std::size_t kDataDirectoryCount = 16;

// Where a field of the NT headers lies, counted from the "PE\0\0" signature, in the 32-bit
// layout and in the 64-bit one.
struct NtField {
    std::size_t pe32 = 0;
    std::size_t pe32Plus = 0;
    constexpr std::size_t In(bool wide) const { return wide ? pe32Plus : pe32; }
};

// The NT headers. Up to BaseOfCode both layouts agree; behind it the 64-bit one has no
// BaseOfData, an 8-byte ImageBase where BaseOfData was, 8-byte stack and heap sizes, and so
// its data directories start 16 bytes later.
namespace nt {
inline constexpr NtField kSignature{0, 0};
inline constexpr NtField kMachine{4, 4};
inline constexpr NtField kNumberOfSections{6, 6};
inline constexpr NtField kTimeDateStamp{8, 8};
inline constexpr NtField kPointerToSymbolTable{12, 12};
inline constexpr NtField kNumberOfSymbols{16, 16};
inline constexpr NtField kSizeOfOptionalHeader{20, 20};
inline constexpr NtField kCharacteristics{22, 22};
inline constexpr NtField kMagic{24, 24};
inline constexpr NtField kMajorLinkerVersion{26, 26};
inline constexpr NtField kMinorLinkerVersion{27, 27};
inline constexpr NtField kSizeOfCode{28, 28};
inline constexpr NtField kSizeOfInitializedData{32, 32};
inline constexpr NtField kSizeOfUninitializedData{36, 36};
inline constexpr NtField kAddressOfEntryPoint{40, 40};
inline constexpr NtField kBaseOfCode{44, 44};
inline constexpr std::size_t kBaseOfData = 48;  // the 32-bit layout only
inline constexpr NtField kImageBase{52, 48};    // 4 bytes; 8 in the 64-bit layout
inline constexpr NtField kSectionAlignment{56, 56};
inline constexpr NtField kFileAlignment{60, 60};
inline constexpr NtField kMajorOperatingSystemVersion{64, 64};
inline constexpr NtField kMinorOperatingSystemVersion{66, 66};
inline constexpr NtField kMajorImageVersion{68, 68};
inline constexpr NtField kMinorImageVersion{70, 70};
inline constexpr NtField kMajorSubsystemVersion{72, 72};
inline constexpr NtField kMinorSubsystemVersion{74, 74};
inline constexpr NtField kWin32VersionValue{76, 76};
inline constexpr NtField kSizeOfImage{80, 80};
inline constexpr NtField kSizeOfHeaders{84, 84};
inline constexpr NtField kCheckSum{88, 88};
inline constexpr NtField kSubsystem{92, 92};
inline constexpr NtField kDllCharacteristics{94, 94};
// The stack and heap sizes: 4 bytes each; 8 in the 64-bit layout.
inline constexpr NtField kSizeOfStackReserve{96, 96};
inline constexpr NtField kSizeOfStackCommit{100, 104};
inline constexpr NtField kSizeOfHeapReserve{104, 112};
inline constexpr NtField kSizeOfHeapCommit{108, 120};
inline constexpr NtField kLoaderFlags{112, 128};
inline constexpr NtField kNumberOfRvaAndSizes{116, 132};
// kDataDirectoryCount slots of 8 bytes: the address, then the size.
inline constexpr NtField kDataDirectories{120, 136};
inline constexpr std::size_t kDataDirectorySize = 8;
}  // namespace nt

// A section header, from its start.
namespace section {
inline constexpr std::size_t kName = 0;  // 8 bytes, zero-padded, no terminator when all 8 are used
inline constexpr std::size_t kNameSize = 8;
inline constexpr std::size_t kVirtualSize = 8;
inline constexpr std::size_t kVirtualAddress = 12;
inline constexpr std::size_t kSizeOfRawData = 16;
inline constexpr std::size_t kPointerToRawData = 20;
inline constexpr std::size_t kCharacteristics = 36;
}  // namespace section

enum class Subsystem : std::uint16_t {
    Unknown = 0,
    Native = 1,
    WindowsGui = 2,
    WindowsConsole = 3,
    Os2Console = 5,
    PosixConsole = 7,
    NativeWindows = 8,
    WindowsCeGui = 9,
    EfiApplication = 10,
    EfiBootServiceDriver = 11,
    EfiRuntimeDriver = 12,
    EfiRom = 13,
    Xbox = 14,
    WindowsBootApplication = 16,
};
// The name the windows show: "Native", "Win32 GUI", "Win32 Console", "OS/2 Console",
// "POSIX Console", and "Unknown" for every other code.
std::string SubsystemName(std::uint16_t code);

enum class Machine : std::uint16_t {
    Unknown = 0,
    I386 = 0x014C,
    R4000 = 0x0166,
    Alpha = 0x0184,
    Arm = 0x01C0,
    ArmThumb2 = 0x01C4,
    PowerPc = 0x01F0,
    Ia64 = 0x0200,
    Ebc = 0x0EBC,
    RiscV32 = 0x5032,
    RiscV64 = 0x5064,
    Amd64 = 0x8664,
    Arm64 = 0xAA64,
};
// "i386", "amd64", "arm64", ...; the empty text for a code not named here.
const char* MachineName(std::uint16_t machine);

// The data directories' slots, in table order.
enum class DirectorySlot : std::size_t {
    Export = 0,
    Import = 1,
    Resource = 2,
    Exception = 3,
    Security = 4,
    BaseRelocation = 5,
    Debug = 6,
    Architecture = 7,
    GlobalPointer = 8,
    Tls = 9,
    LoadConfig = 10,
    BoundImport = 11,
    Iat = 12,
    DelayImport = 13,
    ClrRuntime = 14,
    Reserved = 15,
};
constexpr std::size_t SlotIndex(DirectorySlot slot) { return static_cast<std::size_t>(slot); }
const char* DataDirectoryName(std::size_t index);  // "export", "import", ...; "" past the last slot

// Section characteristics.
enum class SectionFlag : std::uint32_t {
    Code = 0x00000020,
    InitializedData = 0x00000040,
    UninitializedData = 0x00000080,
    Discardable = 0x02000000,
    NotCached = 0x04000000,
    NotPaged = 0x08000000,
    Shared = 0x10000000,
    Execute = 0x20000000,
    Read = 0x40000000,
    Write = 0x80000000,
};
constexpr bool HasFlag(std::uint32_t characteristics, SectionFlag flag) {
    return (characteristics & static_cast<std::uint32_t>(flag)) != 0;
}
const char* SectionFlagName(SectionFlag flag);  // "code", "initialized_data", ..., "write"

}  // namespace core
