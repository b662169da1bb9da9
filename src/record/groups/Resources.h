/*
 * Lists an image's resources as a flat series of entries, for a sink through Object and as text
 * through TextOf. Type, name and language are each either a string or a number, and Name and
 * NameText make that choice for the two forms. TextOf also turns known type numbers into words
 * through TypeName, while Object leaves the number as it is. The manifest is written whole by
 * Object, but TextOf gives only its size.
 */
#pragma once

#include <iterator>
#include <string>

#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// The resource tree's entries and the manifest (reading them gives the version information too).
struct ResourcesGroup : DetailGroup<ResourcesGroup, &core::DetailGroups::resources, &core::ImageDetails::resources> {
    static constexpr GroupRow kRow{"resources", "--resources", "resources",
                                   "the resource tree, the version information and the manifest",
                                   [](LayoutOptions& o) -> bool& { return o.details.resources; }};

    template <typename Sink>
    static void Name(Sink& o, std::string_view key, const core::ResourceName& name) {
        // One key may hold a string or a number, and that difference tells a resource named "5"
        // from one with the id 5.
        if (name.text)
            o.Text(key, *name.text);
        else
            o.Number(key, name.id);
    }

    template <typename Sink>
    static void Object(Sink& o, const core::ResourceTable& resources) {
        sink::ObjectWithNotes(o, resources.notes, [&] {
            sink::ArrayOf(o, "entries", resources.entries, [&](const core::ResourceEntry& entry) {
                o.Open();
                Name(o, "type", entry.type);
                // An entry may lack a name or a language; its key is then left out, not null.
                if (entry.name) Name(o, "name", *entry.name);
                if (entry.language) Name(o, "language", *entry.language);
                o.Number("rva", entry.dataRva).Number("size", entry.size).Number("code_page", entry.codePage).Close();
            });
            sink::OrNull<sink::As::EightBitText>(o, "manifest", resources.manifest);
        });
    }

    static std::string NameText(const core::ResourceName& name) {
        // The quotes keep the two kinds apart in text, as the value's type does in a sink.
        return name.text ? "\"" + Printable(*name.text) + "\"" : std::to_string(name.id);
    }

    static const char* TypeName(std::uint32_t id) {
        // Indexed by type id, so a name's place is its meaning: 3 is ICON, 16 VERSION, 24
        // MANIFEST. The empty strings at 0, 13, 15 and 18 must stay, or the names after them would
        // move to the wrong ids.
        static constexpr const char* kNames[] = {"",       "CURSOR",       "BITMAP",       "ICON", "MENU",
                                                 "DIALOG", "STRING",       "FONTDIR",      "FONT", "ACCELERATOR",
                                                 "RCDATA", "MESSAGETABLE", "GROUP_CURSOR", "",     "GROUP_ICON",
                                                 "",       "VERSION",      "DLGINCLUDE",   "",     "PLUGPLAY",
                                                 "VXD",    "ANICURSOR",    "ANIICON",      "HTML", "MANIFEST"};
        // An id of 25 or more lies past the table and gets the same empty string as a gap, never a
        // null pointer, so TextOf can test the first character.
        return id < std::size(kNames) ? kNames[id] : "";
    }

    static std::string TextOf(const core::ResourceTable& resources) {
        std::string text = "  Resources: " + std::to_string(resources.entries.size()) + " entries\n";
        for (const auto& entry : resources.entries) {
            // A type given as text skips the table, as its id does not name it. The id 3 thus
            // shows as ICON, the text ICON as "ICON" in quotes, and the id 13, a gap, as 13.
            const char* type = entry.type.text ? "" : TypeName(entry.type.id);
            text += "    " + (*type ? std::string(type) : NameText(entry.type));
            if (entry.name) text += " " + NameText(*entry.name);
            if (entry.language) text += " language " + NameText(*entry.language);
            text += ", " + std::to_string(entry.size) + " bytes at " + HexText(entry.dataRva) + ", code page " +
                    std::to_string(entry.codePage) + "\n";
        }
        if (resources.manifest) text += "    Manifest: " + std::to_string(resources.manifest->size()) + " bytes\n";
        return text + text::Notes(resources.notes, "    ");
    }
};

}  // namespace record
