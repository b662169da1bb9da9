#pragma once

#include <string_view>

#include "core/headers/Overlay.h"

namespace core::rules {

// The archives that, opening the overlay, make the program a self-extracting one: the kind the
// overlay's reader found, the name it is told by.
struct ArchiveMark {
    ArchiveKind archive;
    std::string_view name;
};
inline constexpr ArchiveMark kArchiveMarks[] = {{ArchiveKind::Zip, "ZIP SFX"},
                                                {ArchiveKind::SevenZip, "7-Zip SFX"},
                                                {ArchiveKind::Rar4, "WinRAR SFX"},
                                                {ArchiveKind::Rar5, "WinRAR SFX"},
                                                {ArchiveKind::Cab, "Cabinet SFX"}};

}  // namespace core::rules
