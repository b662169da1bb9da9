#pragma once

// The table of groups: every list of them (quarnel-cli's options and --all, the record's
// members, the Python package's keywords and its `groups`, the readable text) iterates it.
// What cannot iterate it (the Python signatures and stubs, the completion, the man page,
// docs/json.md) is compared with it by record_test. A new group is a file in record/groups
// and a row here.

#include <array>
#include <string>

#include "record/groups/Clr.h"
#include "record/groups/Debug.h"
#include "record/groups/Exports.h"
#include "record/groups/Hashes.h"
#include "record/groups/Imports.h"
#include "record/groups/LoadConfig.h"
#include "record/groups/Resources.h"
#include "record/groups/Rich.h"
#include "record/groups/Security.h"
#include "record/groups/Signature.h"
#include "record/groups/Tls.h"
#include "record/groups/VersionInfo.h"

namespace record {

template <typename... Group>
struct GroupList {
    static constexpr std::array<GroupRow, sizeof...(Group)> kRows{Group::kRow...};

    // Calls `each(Group{})` for every group, in the table's order.
    template <typename Each>
    static void ForEach(Each&& each) {
        (each(Group{}), ...);
    }
};

// In the order of quarnel-cli's options, of the readable text and of an image's record (but
// the file's hashes, which every file's record has right after its size).
using Groups = GroupList<ImportsGroup, ExportsGroup, ResourcesGroup, VersionInfoGroup, DebugGroup, TlsGroup, ClrGroup,
                         RichGroup, LoadConfigGroup, SecurityGroup, HashesGroup, SignatureGroup>;

inline constexpr const auto& kGroupRows = Groups::kRows;

template <typename Group>
constexpr bool OfEveryFile() {
    if constexpr (requires { Group::kOfEveryFile; })
        return Group::kOfEveryFile;
    else
        return false;
}

// The members of the groups of every file (`ofEveryFile`) or of an image's record.
template <typename Sink>
void WriteGroups(Sink& o, const FileReport& report, bool ofEveryFile) {
    Groups::ForEach([&](auto group) {
        using Group = decltype(group);
        if (OfEveryFile<Group>() == ofEveryFile) Group::Write(o, report);
    });
}

// The readable text of the groups read: of every group for an image, of the groups of every
// file for anything else.
inline std::string GroupsText(const FileReport& report, bool image) {
    std::string text;
    Groups::ForEach([&](auto group) {
        using Group = decltype(group);
        if (image || OfEveryFile<Group>()) text += Group::Text(report);
    });
    return text;
}

}  // namespace record
