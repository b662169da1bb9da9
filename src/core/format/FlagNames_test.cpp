#include "core/format/FlagNames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Names = std::vector<std::string>;

TEST(FlagNames, EachSetFlagByTheFormatsNameAndUnnamedBitsInHex) {
    struct Case {
        const core::FlagSet* set;
        std::uint32_t value;
        Names names;
        std::string words;
    };
    const Case cases[] = {
        {&core::kFileCharacteristicNames,
         0x0102,
         {"IMAGE_FILE_EXECUTABLE_IMAGE", "IMAGE_FILE_32BIT_MACHINE"},
         "executable image, 32bit machine"},
        {&core::kFileCharacteristicNames,
         0x2022,
         {"IMAGE_FILE_EXECUTABLE_IMAGE", "IMAGE_FILE_LARGE_ADDRESS_AWARE", "IMAGE_FILE_DLL"},
         "executable image, large address aware, dll"},
        // 0x0040 is reserved: no name, so its bit is said as it is.
        {&core::kFileCharacteristicNames,
         0x0041,
         {"IMAGE_FILE_RELOCS_STRIPPED", "0x00000040"},
         "relocs stripped, 0x00000040"},
        {&core::kFileCharacteristicNames, 0, {}, "none"},
        // Unnamed bits at both ends of the hex text's digits.
        {&core::kFileCharacteristicNames, 0x80010000, {"0x00010000", "0x80000000"}, "0x00010000, 0x80000000"},
        {&core::kDllCharacteristicNames,
         0x8160,
         {"IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA", "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE",
          "IMAGE_DLLCHARACTERISTICS_NX_COMPAT", "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"},
         "high entropy va, dynamic base, nx compat, terminal server aware"},
        // The alignment is a field of four bits, named by its value, not by its bits.
        {&core::kSectionFlagNames,
         0x60500020,
         {"IMAGE_SCN_CNT_CODE", "IMAGE_SCN_ALIGN_16BYTES", "IMAGE_SCN_MEM_EXECUTE", "IMAGE_SCN_MEM_READ"},
         "cnt code, align 16bytes, mem execute, mem read"},
        {&core::kSectionFlagNames,
         0xE0F00000,
         {"IMAGE_SCN_MEM_EXECUTE", "IMAGE_SCN_MEM_READ", "IMAGE_SCN_MEM_WRITE"},
         "mem execute, mem read, mem write"},
        // The guard flags' top four bits are the function table's stride, no flag.
        {&core::kGuardFlagNames,
         0x10013500,
         {"IMAGE_GUARD_CF_INSTRUMENTED", "IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT", "IMAGE_GUARD_PROTECT_DELAYLOAD_IAT",
          "IMAGE_GUARD_DELAYLOAD_IAT_IN_ITS_OWN_SECTION", "IMAGE_GUARD_CF_LONGJUMP_TABLE_PRESENT"},
         "cf instrumented, cf function table present, protect delayload iat, delayload iat in its own section, cf "
         "longjump table present"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(core::FlagNames(*c.set, c.value), c.names);
        EXPECT_EQ(core::FlagWords(*c.set, c.value), c.words);
    }
}

// The record writes the names quoted as they are, unescaped: they must be of capitals, digits and
// underscores (or a hex text), whatever bits are set.
TEST(FlagNames, EveryNameIsOfCapitalsDigitsAndUnderscores) {
    for (const auto* set : {&core::kFileCharacteristicNames, &core::kDllCharacteristicNames, &core::kSectionFlagNames,
                            &core::kGuardFlagNames}) {
        std::vector<std::uint32_t> values{0xFFFFFFFF};
        for (const auto& flag : set->flags) values.push_back(flag.value);
        for (const auto value : values)
            core::ForEachFlagName(*set, value, [&](std::string_view name) {
                SCOPED_TRACE(std::string(name));
                EXPECT_FALSE(name.empty());
                for (const char c : name)
                    EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == 'x');
            });
    }
}

TEST(FlagNames, CodesByTheFormatsNamesAndNothingForAnUnnamedOne) {
    EXPECT_EQ(core::MachineConstantName(0x8664), "IMAGE_FILE_MACHINE_AMD64");
    EXPECT_EQ(core::MachineConstantName(0x14C), "IMAGE_FILE_MACHINE_I386");
    EXPECT_EQ(core::MachineConstantName(0xAA64), "IMAGE_FILE_MACHINE_ARM64");
    EXPECT_EQ(core::MachineConstantName(0x1234), "");
    EXPECT_EQ(core::SubsystemConstantName(3), "IMAGE_SUBSYSTEM_WINDOWS_CUI");
    EXPECT_EQ(core::SubsystemConstantName(10), "IMAGE_SUBSYSTEM_EFI_APPLICATION");
    EXPECT_EQ(core::SubsystemConstantName(4), "");
}

TEST(FlagNames, TimeStampsAsUtcDates) {
    EXPECT_EQ(core::TimeStampText(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(core::TimeStampText(0x5F5E0FF0), "2020-09-13T12:26:24Z");
    EXPECT_EQ(core::TimeStampText(951782400), "2000-02-29T00:00:00Z");   // a leap day
    EXPECT_EQ(core::TimeStampText(0xFFFFFFFF), "2106-02-07T06:28:15Z");  // the last a stamp holds
    EXPECT_EQ(core::TimeStamp(1674934829).View(), "2023-01-28T19:40:29Z");
}

}  // namespace
