#include "record/Record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The text writer keeps the flag arrays it wrote last and copies one asked for again: every
// array is the set's names all the same, through more sets of flags than it keeps, and again.
TEST(Record, FlagNamesAsTheSetNamesThemThroughRepeatsAndEvictions) {
    std::vector<std::uint32_t> values{0x60000020, 0xC0000040, 0x60000020};
    for (std::uint32_t k = 0; k < 12; ++k) values.push_back(0x40000040 | k << 20);
    values.insert(values.end(), {0x60000020, 0x40000040, 0x00000001, 0x00000001});
    for (const auto* set : {&core::kSectionFlagNames, &core::kFileCharacteristicNames}) {
        for (const auto value : values) {
            SCOPED_TRACE(value);
            std::string expected = "{\"names\":[";
            for (const auto& name : core::FlagNames(*set, value))
                expected += (expected.back() == '[' ? "\"" : ",\"") + name + "\"";
            expected += "]}";
            record::JsonWriter o;
            o.Open();
            record::record_parts::Names(o, "names", *set, value);
            o.Close();
            EXPECT_EQ(o.Finish(), expected);
        }
    }
}

// The same calls as the text writer's, answered by it, but for the runs of room made once that
// the parts take with the writer itself: what a part writes through its run is what it writes
// member by member.
class MemberByMember {
public:
    MemberByMember& Open() { return Do(o_.Open()); }
    MemberByMember& Close() { return Do(o_.Close()); }
    MemberByMember& OpenArray() { return Do(o_.OpenArray()); }
    MemberByMember& CloseArray() { return Do(o_.CloseArray()); }
    MemberByMember& Key(std::string_view key) { return Do(o_.Key(key)); }
    MemberByMember& Number(std::string_view key, std::uint64_t value) { return Do(o_.Number(key, value)); }
    MemberByMember& Hex(std::string_view key, std::uint64_t value) { return Do(o_.Hex(key, value)); }
    MemberByMember& Null(std::string_view key) { return Do(o_.Null(key)); }
    MemberByMember& Text(std::string_view key, std::string_view text) { return Do(o_.Text(key, text)); }
    MemberByMember& EightBitText(std::string_view key, std::string_view text) { return Do(o_.EightBitText(key, text)); }
    MemberByMember& EightBitElement(std::string_view text) { return Do(o_.EightBitElement(text)); }
    MemberByMember& Decimal(std::string_view key, double value) { return Do(o_.Decimal(key, value)); }
    std::string Finish() { return o_.Finish(); }

private:
    MemberByMember& Do(record::JsonWriter&) { return *this; }
    record::JsonWriter o_{1};
};

// The headers and sections at their widest (every number at its most, every flag set, a name of
// 8 characters) and at their narrowest, the machine and the subsystem named and not: each run's
// room holds what it writes (the writer asserts it), and the text is what the members make one
// by one.
TEST(Record, RunsOfMembersAsMemberByMember) {
    for (const bool widest : {true, false}) {
        for (const std::uint16_t code : {std::uint16_t{0x8664}, std::uint16_t{2}, std::uint16_t{0xFFFF}}) {
            SCOPED_TRACE(std::to_string(widest) + " " + std::to_string(code));
            const std::uint32_t most = widest ? UINT32_MAX : 0;
            core::ImageHeaders h;
            h.machine = h.subsystem = code;
            h.numberOfSections = h.sizeOfOptionalHeader = h.characteristics = h.magic = h.dllCharacteristics =
                widest ? UINT16_MAX : 0;
            h.majorLinkerVersion = h.minorLinkerVersion = widest ? UINT8_MAX : 0;
            h.timeDateStamp = h.pointerToSymbolTable = h.numberOfSymbols = h.sizeOfCode = h.sizeOfInitializedData =
                h.sizeOfUninitializedData = h.addressOfEntryPoint = h.baseOfCode = h.sectionAlignment =
                    h.fileAlignment = h.win32VersionValue = h.sizeOfImage = h.sizeOfHeaders = h.checkSum =
                        h.loaderFlags = h.numberOfRvaAndSizes = most;
            h.baseOfData = most;
            h.majorOperatingSystemVersion = h.minorOperatingSystemVersion = h.majorImageVersion = h.minorImageVersion =
                h.majorSubsystemVersion = h.minorSubsystemVersion = widest ? UINT16_MAX : 0;
            h.imageBase = h.sizeOfStackReserve = h.sizeOfStackCommit = h.sizeOfHeapReserve = h.sizeOfHeapCommit =
                widest ? UINT64_MAX : 0;
            for (auto& directory : h.dataDirectories) directory = {most, most};
            std::vector<core::SectionHeader> sections(3);
            for (auto& s : sections) {
                s.name = widest ? ".textbss" : "";
                s.virtualSize = s.virtualAddress = s.sizeOfRawData = s.pointerToRawData = s.characteristics = most;
            }
            const auto write = [&](auto& o) {
                o.OpenArray();
                record::record_parts::FileHeader(o, h);
                record::record_parts::OptionalHeader(o, h);
                record::record_parts::Directories(o, h);
                record::record_parts::Sections(o, sections, nullptr);
                o.CloseArray();
                return o.Finish();
            };
            record::JsonWriter runs(1);
            MemberByMember members;
            EXPECT_EQ(write(runs), write(members));
        }
    }
}

}  // namespace
