#include "core/format/FlagNames.h"

#include <iterator>

namespace core {

namespace {

constexpr FlagName Bit(std::uint32_t bit, std::string_view name) { return {bit, bit, name}; }

constexpr FlagName kFileCharacteristics[] = {
    Bit(0x0001, "IMAGE_FILE_RELOCS_STRIPPED"),
    Bit(0x0002, "IMAGE_FILE_EXECUTABLE_IMAGE"),
    Bit(0x0004, "IMAGE_FILE_LINE_NUMS_STRIPPED"),
    Bit(0x0008, "IMAGE_FILE_LOCAL_SYMS_STRIPPED"),
    Bit(0x0010, "IMAGE_FILE_AGGRESIVE_WS_TRIM"),
    Bit(0x0020, "IMAGE_FILE_LARGE_ADDRESS_AWARE"),
    Bit(0x0080, "IMAGE_FILE_BYTES_REVERSED_LO"),
    Bit(0x0100, "IMAGE_FILE_32BIT_MACHINE"),
    Bit(0x0200, "IMAGE_FILE_DEBUG_STRIPPED"),
    Bit(0x0400, "IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP"),
    Bit(0x0800, "IMAGE_FILE_NET_RUN_FROM_SWAP"),
    Bit(0x1000, "IMAGE_FILE_SYSTEM"),
    Bit(0x2000, "IMAGE_FILE_DLL"),
    Bit(0x4000, "IMAGE_FILE_UP_SYSTEM_ONLY"),
    Bit(0x8000, "IMAGE_FILE_BYTES_REVERSED_HI"),
};

constexpr FlagName kDllCharacteristics[] = {
    Bit(0x0020, "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"),
    Bit(0x0040, "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"),
    Bit(0x0080, "IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY"),
    Bit(0x0100, "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"),
    Bit(0x0200, "IMAGE_DLLCHARACTERISTICS_NO_ISOLATION"),
    Bit(0x0400, "IMAGE_DLLCHARACTERISTICS_NO_SEH"),
    Bit(0x0800, "IMAGE_DLLCHARACTERISTICS_NO_BIND"),
    Bit(0x1000, "IMAGE_DLLCHARACTERISTICS_APPCONTAINER"),
    Bit(0x2000, "IMAGE_DLLCHARACTERISTICS_WDM_DRIVER"),
    Bit(0x4000, "IMAGE_DLLCHARACTERISTICS_GUARD_CF"),
    Bit(0x8000, "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"),
};

constexpr std::uint32_t kAlignMask = 0x00F00000;
constexpr FlagName kSectionFlags[] = {
    Bit(0x00000008, "IMAGE_SCN_TYPE_NO_PAD"),
    Bit(0x00000020, "IMAGE_SCN_CNT_CODE"),
    Bit(0x00000040, "IMAGE_SCN_CNT_INITIALIZED_DATA"),
    Bit(0x00000080, "IMAGE_SCN_CNT_UNINITIALIZED_DATA"),
    Bit(0x00000100, "IMAGE_SCN_LNK_OTHER"),
    Bit(0x00000200, "IMAGE_SCN_LNK_INFO"),
    Bit(0x00000800, "IMAGE_SCN_LNK_REMOVE"),
    Bit(0x00001000, "IMAGE_SCN_LNK_COMDAT"),
    Bit(0x00004000, "IMAGE_SCN_NO_DEFER_SPEC_EXC"),
    Bit(0x00008000, "IMAGE_SCN_GPREL"),
    Bit(0x00020000, "IMAGE_SCN_MEM_PURGEABLE"),
    Bit(0x00040000, "IMAGE_SCN_MEM_LOCKED"),
    Bit(0x00080000, "IMAGE_SCN_MEM_PRELOAD"),
    {kAlignMask, 0x00100000, "IMAGE_SCN_ALIGN_1BYTES"},
    {kAlignMask, 0x00200000, "IMAGE_SCN_ALIGN_2BYTES"},
    {kAlignMask, 0x00300000, "IMAGE_SCN_ALIGN_4BYTES"},
    {kAlignMask, 0x00400000, "IMAGE_SCN_ALIGN_8BYTES"},
    {kAlignMask, 0x00500000, "IMAGE_SCN_ALIGN_16BYTES"},
    {kAlignMask, 0x00600000, "IMAGE_SCN_ALIGN_32BYTES"},
    {kAlignMask, 0x00700000, "IMAGE_SCN_ALIGN_64BYTES"},
    {kAlignMask, 0x00800000, "IMAGE_SCN_ALIGN_128BYTES"},
    {kAlignMask, 0x00900000, "IMAGE_SCN_ALIGN_256BYTES"},
    {kAlignMask, 0x00A00000, "IMAGE_SCN_ALIGN_512BYTES"},
    {kAlignMask, 0x00B00000, "IMAGE_SCN_ALIGN_1024BYTES"},
    {kAlignMask, 0x00C00000, "IMAGE_SCN_ALIGN_2048BYTES"},
    {kAlignMask, 0x00D00000, "IMAGE_SCN_ALIGN_4096BYTES"},
    {kAlignMask, 0x00E00000, "IMAGE_SCN_ALIGN_8192BYTES"},
    Bit(0x01000000, "IMAGE_SCN_LNK_NRELOC_OVFL"),
    Bit(0x02000000, "IMAGE_SCN_MEM_DISCARDABLE"),
    Bit(0x04000000, "IMAGE_SCN_MEM_NOT_CACHED"),
    Bit(0x08000000, "IMAGE_SCN_MEM_NOT_PAGED"),
    Bit(0x10000000, "IMAGE_SCN_MEM_SHARED"),
    Bit(0x20000000, "IMAGE_SCN_MEM_EXECUTE"),
    Bit(0x40000000, "IMAGE_SCN_MEM_READ"),
    Bit(0x80000000, "IMAGE_SCN_MEM_WRITE"),
};

constexpr FlagName kGuardFlags[] = {
    Bit(0x00000100, "IMAGE_GUARD_CF_INSTRUMENTED"),
    Bit(0x00000200, "IMAGE_GUARD_CFW_INSTRUMENTED"),
    Bit(0x00000400, "IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT"),
    Bit(0x00000800, "IMAGE_GUARD_SECURITY_COOKIE_UNUSED"),
    Bit(0x00001000, "IMAGE_GUARD_PROTECT_DELAYLOAD_IAT"),
    Bit(0x00002000, "IMAGE_GUARD_DELAYLOAD_IAT_IN_ITS_OWN_SECTION"),
    Bit(0x00004000, "IMAGE_GUARD_CF_EXPORT_SUPPRESSION_INFO_PRESENT"),
    Bit(0x00008000, "IMAGE_GUARD_CF_ENABLE_EXPORT_SUPPRESSION"),
    Bit(0x00010000, "IMAGE_GUARD_CF_LONGJUMP_TABLE_PRESENT"),
    Bit(0x00020000, "IMAGE_GUARD_RF_INSTRUMENTED"),
    Bit(0x00040000, "IMAGE_GUARD_RF_ENABLE"),
    Bit(0x00080000, "IMAGE_GUARD_RF_STRICT"),
    Bit(0x00100000, "IMAGE_GUARD_RETPOLINE_PRESENT"),
    Bit(0x00400000, "IMAGE_GUARD_EH_CONTINUATION_TABLE_PRESENT"),
    Bit(0x00800000, "IMAGE_GUARD_XFG_ENABLED"),
    Bit(0x01000000, "IMAGE_GUARD_CASTGUARD_PRESENT"),
    Bit(0x02000000, "IMAGE_GUARD_MEMCPY_PRESENT"),
};

struct Code {
    std::uint16_t code;
    const char* name;
};

constexpr Code kMachines[] = {
    {0x0000, "UNKNOWN"},     {0x0001, "TARGET_HOST"}, {0x014C, "I386"},    {0x0162, "R3000"},     {0x0166, "R4000"},
    {0x0168, "R10000"},      {0x0169, "WCEMIPSV2"},   {0x0184, "ALPHA"},   {0x01A2, "SH3"},       {0x01A3, "SH3DSP"},
    {0x01A4, "SH3E"},        {0x01A6, "SH4"},         {0x01A8, "SH5"},     {0x01C0, "ARM"},       {0x01C2, "THUMB"},
    {0x01C4, "ARMNT"},       {0x01D3, "AM33"},        {0x01F0, "POWERPC"}, {0x01F1, "POWERPCFP"}, {0x0200, "IA64"},
    {0x0266, "MIPS16"},      {0x0284, "ALPHA64"},     {0x0366, "MIPSFPU"}, {0x0466, "MIPSFPU16"}, {0x0520, "TRICORE"},
    {0x0CEF, "CEF"},         {0x0EBC, "EBC"},         {0x5032, "RISCV32"}, {0x5064, "RISCV64"},   {0x5128, "RISCV128"},
    {0x6232, "LOONGARCH32"}, {0x6264, "LOONGARCH64"}, {0x8664, "AMD64"},   {0x9041, "M32R"},      {0xA641, "ARM64EC"},
    {0xA64E, "ARM64X"},      {0xAA64, "ARM64"},       {0xC0EE, "CEE"},
};

constexpr Code kSubsystems[] = {
    {0, "UNKNOWN"},
    {1, "NATIVE"},
    {2, "WINDOWS_GUI"},
    {3, "WINDOWS_CUI"},
    {5, "OS2_CUI"},
    {7, "POSIX_CUI"},
    {8, "NATIVE_WINDOWS"},
    {9, "WINDOWS_CE_GUI"},
    {10, "EFI_APPLICATION"},
    {11, "EFI_BOOT_SERVICE_DRIVER"},
    {12, "EFI_RUNTIME_DRIVER"},
    {13, "EFI_ROM"},
    {14, "XBOX"},
    {16, "WINDOWS_BOOT_APPLICATION"},
};

// The codes' whole names, made once: the prefix and each code's name.
template <std::size_t N>
struct CodeNames {
    std::array<std::uint16_t, N> codes;
    std::array<std::string, N> names;
    CodeNames(const Code (&table)[N], std::string_view prefix) {
        for (std::size_t i = 0; i < N; ++i) {
            codes[i] = table[i].code;
            names[i] = std::string(prefix) + table[i].name;
        }
    }
    std::string_view Of(std::uint16_t code) const {
        for (std::size_t i = 0; i < N; ++i)
            if (codes[i] == code) return names[i];
        return {};
    }
};

}  // namespace

const FlagSet kFileCharacteristicNames{"IMAGE_FILE_", kFileCharacteristics};
const FlagSet kDllCharacteristicNames{"IMAGE_DLLCHARACTERISTICS_", kDllCharacteristics};
const FlagSet kSectionFlagNames{"IMAGE_SCN_", kSectionFlags};
const FlagSet kGuardFlagNames{"IMAGE_GUARD_", kGuardFlags, 0xF0000000};  // the top four bits: the table's stride

std::vector<std::string> FlagNames(const FlagSet& set, std::uint32_t value) {
    std::vector<std::string> names;
    ForEachFlagName(set, value, [&](std::string_view name) { names.emplace_back(name); });
    return names;
}

std::string FlagWords(const FlagSet& set, std::uint32_t value) {
    std::string words;
    const std::string_view prefix = set.prefix;
    ForEachFlagName(set, value, [&](std::string_view name) {
        if (!words.empty()) words += ", ";
        words += name.starts_with(prefix) ? NameAsWords(std::string(name.substr(prefix.size()))) : std::string(name);
    });
    return words.empty() ? "none" : words;
}

std::string_view MachineConstantName(std::uint16_t machine) {
    static const CodeNames names(kMachines, "IMAGE_FILE_MACHINE_");
    return names.Of(machine);
}

std::string_view SubsystemConstantName(std::uint16_t subsystem) {
    static const CodeNames names(kSubsystems, "IMAGE_SUBSYSTEM_");
    return names.Of(subsystem);
}

std::string NameAsWords(std::string name) {
    for (auto& c : name) c = c == '_' ? ' ' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
}

TimeStampChars TimeStamp(std::uint32_t seconds) {
    // Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm): no gmtime, whose
    // range and thread safety differ between the C runtimes.
    const std::int64_t days = seconds / 86400;
    const std::uint32_t rest = seconds % 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthPart = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthPart + 2) / 5 + 1;
    const std::int64_t month = monthPart < 10 ? monthPart + 3 : monthPart - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
    TimeStampChars stamp{};
    char* at = stamp.text.data();
    // `value`'s last `count` digits, zeros in front.
    const auto digits = [&](std::int64_t value, int count, char after) {
        for (int i = count - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
        at += count;
        if (after) *at++ = after;
    };
    digits(year, 4, '-');
    digits(month, 2, '-');
    digits(day, 2, 'T');
    digits(rest / 3600, 2, ':');
    digits(rest / 60 % 60, 2, ':');
    digits(rest % 60, 2, 'Z');
    return stamp;
}

std::string TimeStampText(std::uint32_t seconds) { return std::string(TimeStamp(seconds).View()); }

}  // namespace core
