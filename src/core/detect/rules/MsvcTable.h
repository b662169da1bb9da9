/*
 * Turns the two numbers a Rich header entry carries, a product id and a build, into the Visual
 * Studio release behind them. The id is looked up in the first table, which gives the tool, the
 * language and a toolset generation; the generation and the build then select a row of the second
 * table, which gives the release's name. The generation joins the two: each one used in the first
 * table has rows in the second, the lowest of them starting at build 0, so any build finds a
 * release. Both tables are compile-time constants and hold no state.
 */
#pragma once

#include <cstdint>

namespace core::msvc {

// What a Rich header's product id stands for. The ids are handed out per tool and per toolset
// generation; within a generation the C and C++ front ends, the link-time and profile-guided
// variants all count as the compiler.
enum class Tool { Compiler, Linker, Assembler, ResourceCompiler };
// Other stands on the linker, assembler and resource compiler rows, and also on the compiler rows
// that cover several ids at once, where one row can't say which front end an id means. Other
// therefore does not mean that the tool isn't a compiler: look at the tool for that.
enum class Language { C, Cpp, Other };

// One row covers a run of ids that share a tool, a language and a generation. A single id is
// written with first equal to last.
struct Product {
    std::uint16_t first;  // inclusive range of product ids
    std::uint16_t last;
    Tool tool;
    Language language;
    // Must match a generation in kReleases exactly, since that is how a product finds its
    // releases. The numbers are labels to compare for equality, not to count with: 1200 is
    // followed by 1400, and 710 sits between 700 and 800.
    int generation;  // the toolset: 600 for Visual C++ 6, 700 for 2002, ..., 1400 for 2015 and later
};

// Rows are grouped by generation, not sorted by id: 0x001C comes after 0x002A, and 0x000F after
// 0x0045, so a binary search would miss rows. The ranges don't overlap, so an id matches one row
// at most, and a new row has to keep that true. Some ids match none, such as 0x0077 and 0x0090,
// and a lookup must be ready for that. For example, 0x0107 lies in 0x0106 to 0x010E: a compiler of
// generation 1400 with no language named.
inline constexpr Product kProducts[] = {
    // Visual C++ 6
    {0x0004, 0x0004, Tool::Linker, Language::Other, 600},
    {0x000A, 0x000A, Tool::Compiler, Language::C, 600},
    {0x000B, 0x000B, Tool::Compiler, Language::Cpp, 600},
    {0x000E, 0x000E, Tool::Assembler, Language::Other, 600},
    {0x0012, 0x0012, Tool::Assembler, Language::Other, 600},
    {0x0015, 0x0015, Tool::Compiler, Language::C, 600},
    {0x0016, 0x0016, Tool::Compiler, Language::Cpp, 600},
    {0x001E, 0x001E, Tool::Linker, Language::Other, 600},
    {0x002A, 0x002A, Tool::Assembler, Language::Other, 600},
    // Visual Studio .NET 2002
    {0x001C, 0x001C, Tool::Compiler, Language::C, 700},
    {0x001D, 0x001D, Tool::Compiler, Language::Cpp, 700},
    {0x002B, 0x002B, Tool::Compiler, Language::C, 700},
    {0x002C, 0x002C, Tool::Compiler, Language::Cpp, 700},
    {0x0039, 0x0039, Tool::Compiler, Language::C, 700},
    {0x003A, 0x003A, Tool::Compiler, Language::Cpp, 700},
    {0x003D, 0x003D, Tool::Linker, Language::Other, 700},
    {0x0040, 0x0040, Tool::Assembler, Language::Other, 700},
    {0x0045, 0x0045, Tool::ResourceCompiler, Language::Other, 700},
    // Visual Studio .NET 2003
    {0x000F, 0x000F, Tool::Assembler, Language::Other, 710},
    {0x005A, 0x005A, Tool::Linker, Language::Other, 710},
    {0x005E, 0x005E, Tool::ResourceCompiler, Language::Other, 710},
    {0x005F, 0x005F, Tool::Compiler, Language::C, 710},
    {0x0060, 0x0060, Tool::Compiler, Language::Cpp, 710},
    {0x0061, 0x0061, Tool::Compiler, Language::C, 710},
    {0x0062, 0x0062, Tool::Compiler, Language::Cpp, 710},
    {0x0063, 0x0068, Tool::Compiler, Language::Other, 710},
    // Visual Studio 2005
    {0x006D, 0x006D, Tool::Compiler, Language::C, 800},
    {0x006E, 0x006E, Tool::Compiler, Language::Cpp, 800},
    {0x006F, 0x006F, Tool::Compiler, Language::C, 800},
    {0x0070, 0x0070, Tool::Compiler, Language::Cpp, 800},
    {0x0071, 0x0076, Tool::Compiler, Language::Other, 800},
    {0x0078, 0x0078, Tool::Linker, Language::Other, 800},
    {0x007C, 0x007C, Tool::ResourceCompiler, Language::Other, 800},
    {0x007D, 0x007D, Tool::Assembler, Language::Other, 800},
    {0x0080, 0x0082, Tool::Compiler, Language::Other, 800},
    // Visual Studio 2008
    {0x0083, 0x0083, Tool::Compiler, Language::C, 900},
    {0x0084, 0x0084, Tool::Compiler, Language::Cpp, 900},
    {0x0085, 0x0085, Tool::Compiler, Language::C, 900},
    {0x0086, 0x0086, Tool::Compiler, Language::Cpp, 900},
    {0x0087, 0x008F, Tool::Compiler, Language::Other, 900},
    {0x0091, 0x0091, Tool::Linker, Language::Other, 900},
    {0x0094, 0x0094, Tool::ResourceCompiler, Language::Other, 900},
    {0x0095, 0x0095, Tool::Assembler, Language::Other, 900},
    // Visual Studio 2010
    {0x009A, 0x009A, Tool::ResourceCompiler, Language::Other, 1000},
    {0x009D, 0x009D, Tool::Linker, Language::Other, 1000},
    {0x009E, 0x009E, Tool::Assembler, Language::Other, 1000},
    {0x00AA, 0x00AA, Tool::Compiler, Language::C, 1000},
    {0x00AB, 0x00AB, Tool::Compiler, Language::Cpp, 1000},
    {0x00AC, 0x00B4, Tool::Compiler, Language::Other, 1000},
    // Visual Studio 2012
    {0x00C9, 0x00C9, Tool::ResourceCompiler, Language::Other, 1100},
    {0x00CC, 0x00CC, Tool::Linker, Language::Other, 1100},
    {0x00CD, 0x00CD, Tool::Assembler, Language::Other, 1100},
    {0x00CE, 0x00CE, Tool::Compiler, Language::C, 1100},
    {0x00CF, 0x00CF, Tool::Compiler, Language::Cpp, 1100},
    {0x00D0, 0x00D8, Tool::Compiler, Language::Other, 1100},
    // Visual Studio 2013
    {0x00DB, 0x00DB, Tool::ResourceCompiler, Language::Other, 1200},
    {0x00DE, 0x00DE, Tool::Linker, Language::Other, 1200},
    {0x00DF, 0x00DF, Tool::Assembler, Language::Other, 1200},
    {0x00E0, 0x00E0, Tool::Compiler, Language::C, 1200},
    {0x00E1, 0x00E1, Tool::Compiler, Language::Cpp, 1200},
    {0x00E2, 0x00EA, Tool::Compiler, Language::Other, 1200},
    // Visual Studio 2015, 2017, 2019 and 2022 share the ids; the build tells them apart.
    {0x00FF, 0x00FF, Tool::ResourceCompiler, Language::Other, 1400},
    {0x0102, 0x0102, Tool::Linker, Language::Other, 1400},
    {0x0103, 0x0103, Tool::Assembler, Language::Other, 1400},
    {0x0104, 0x0104, Tool::Compiler, Language::C, 1400},
    {0x0105, 0x0105, Tool::Compiler, Language::Cpp, 1400},
    {0x0106, 0x010E, Tool::Compiler, Language::Other, 1400},
};

// A release of Visual Studio from the first build number its tools carry.
struct Release {
    int generation;
    // The lowest build of the release; it holds up to the next row of the same generation. Builds
    // are comparable only within a generation: 31101 is 2013 Update 4 under 1200 but 2022 v17.1
    // under 1400.
    std::uint16_t firstBuild;
    // A string literal, so it lives as long as the program and nobody frees it. It leaves out the
    // words Visual Studio.
    const char* name;  // "2019 v16.2"
    // Not a key: 2017 v15.3 and v15.4 share 11, 2019 v16.8 and v16.9 share 28, and 10 appears
    // under both 710 and 1400. It is 0 where the toolset's version ends in .0, as with 14.0 for
    // 2015.
    int toolsetMinor;  // 14.22: 22; the compiler is 19.22
};

// Within a generation the rows rise by firstBuild, and a new row must go in its place to keep that
// order. The release of a build is the last row of its generation whose firstBuild is not above
// it: 29500 under 1400 is past 29333 and short of 29910, which gives 2019 v16.8 and toolset 14.28.
// A build newer than the last row gets that last row's name.
inline constexpr Release kReleases[] = {
    {600, 0, "6.0", 0},
    {700, 0, ".NET 2002", 0},
    {710, 0, ".NET 2003", 10},
    {710, 6030, ".NET 2003 SP1", 10},
    {800, 0, "2005", 0},
    {900, 0, "2008", 0},
    {900, 30729, "2008 SP1", 0},
    {1000, 0, "2010", 0},
    {1000, 40219, "2010 SP1", 0},
    {1100, 0, "2012", 0},
    {1100, 51106, "2012 Update 1", 0},
    {1100, 60315, "2012 Update 2", 0},
    {1100, 60610, "2012 Update 3", 0},
    {1100, 61030, "2012 Update 4", 0},
    {1200, 0, "2013", 0},
    {1200, 30501, "2013 Update 2", 0},
    {1200, 30723, "2013 Update 3", 0},
    {1200, 31101, "2013 Update 4", 0},
    {1200, 40629, "2013 Update 5", 0},
    {1400, 0, "2015", 0},
    {1400, 23506, "2015 Update 1", 0},
    {1400, 23918, "2015 Update 2", 0},
    {1400, 24123, "2015 Update 3", 0},
    {1400, 25017, "2017 v15.0", 10},
    {1400, 25506, "2017 v15.3", 11},
    {1400, 25547, "2017 v15.4", 11},
    {1400, 25830, "2017 v15.5", 12},
    {1400, 26128, "2017 v15.6", 13},
    {1400, 26428, "2017 v15.7", 14},
    {1400, 26726, "2017 v15.8", 15},
    {1400, 27023, "2017 v15.9", 16},
    {1400, 27508, "2019 v16.0", 20},
    {1400, 27702, "2019 v16.1", 21},
    {1400, 27905, "2019 v16.2", 22},
    {1400, 28105, "2019 v16.3", 23},
    {1400, 28314, "2019 v16.4", 24},
    {1400, 28610, "2019 v16.5", 25},
    {1400, 28805, "2019 v16.6", 26},
    {1400, 29110, "2019 v16.7", 27},
    {1400, 29333, "2019 v16.8", 28},
    {1400, 29910, "2019 v16.9", 28},
    {1400, 30030, "2019 v16.10", 29},
    {1400, 30133, "2019 v16.11", 29},
    {1400, 30705, "2022 v17.0", 30},
    {1400, 31101, "2022 v17.1", 31},
    {1400, 31326, "2022 v17.2", 32},
    {1400, 31629, "2022 v17.3", 33},
    {1400, 31933, "2022 v17.4", 34},
    {1400, 32215, "2022 v17.5", 35},
    {1400, 32532, "2022 v17.6", 36},
    {1400, 32822, "2022 v17.7", 37},
    {1400, 33130, "2022 v17.8", 38},
    {1400, 33519, "2022 v17.9", 39},
    {1400, 33808, "2022 v17.10", 40},
    {1400, 34120, "2022 v17.11", 41},
    {1400, 34433, "2022 v17.12", 42},
    {1400, 34808, "2022 v17.13", 43},
    {1400, 35207, "2022 v17.14", 44},
    // Toolset 14.50 and later (the headers say 14.51 over the labelled sets); its first build is
    // the lowest those sets show, 36247, so a file without the header's word is placed by it.
    {1400, 36247, "2026", 50},
};

}  // namespace core::msvc
