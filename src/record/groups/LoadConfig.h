/*
 * Renders an image's load configuration, in which all the fields shown but the size may be absent.
 * Object writes each of them under a fixed key with null for an absent one, so a reader finds the
 * same field keys whatever the image holds. TextOf is a summary on one line, followed by the
 * notes: it gives the size, the cookie and the guard flags, and skips either of the last two when
 * it is absent.
 */
#pragma once

#include <string>

#include "core/format/FlagNames.h"
#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// The load configuration: the security cookie, the SEH table and the guard fields.
struct LoadConfigGroup
    : DetailGroup<LoadConfigGroup, &core::DetailGroups::loadConfig, &core::ImageDetails::loadConfig> {
    static constexpr GroupRow kRow{"load_config", "--load-config", "load_config",
                                   "the load configuration's security cookie and guard flags",
                                   [](LayoutOptions& o) -> bool& { return o.details.loadConfig; }};

    template <typename Sink>
    static void Object(Sink& o, const core::LoadConfig& config) {
        using sink::As;
        sink::ObjectWithNotes(o, config.notes, [&] {
            o.Number("size", config.size);
            // Null means that the field is absent; a cookie of 0 is a value like any other.
            sink::OrNull<As::Hex>(o, "security_cookie", config.securityCookie);
            sink::OrNull<As::Hex>(o, "se_handler_table", config.seHandlerTable);
            sink::OrNull<As::Number>(o, "se_handler_count", config.seHandlerCount);
            sink::OrNull<As::Hex>(o, "guard_cf_check_function", config.guardCfCheckFunction);
            sink::OrNull<As::Hex>(o, "guard_cf_function_table", config.guardCfFunctionTable);
            sink::OrNull<As::Number>(o, "guard_cf_function_count", config.guardCfFunctionCount);
            sink::OrNull<As::Number>(o, "guard_flags", config.guardFlags);
            // Tests whether the field is there, not whether it is nonzero: flags of 0 still give
            // an array, and only a missing field gives null, in step with guard_flags above.
            if (config.guardFlags)
                sink::ArrayOf(o, "guard_flags_names", core::FlagNames(core::kGuardFlagNames, *config.guardFlags),
                              [&](const std::string& name) { o.EightBitElement(name); });
            else
                o.Null("guard_flags_names");
        });
    }

    static std::string TextOf(const core::LoadConfig& config) {
        std::string text = "  Load configuration: " + std::to_string(config.size) + " bytes";
        if (config.securityCookie) text += ", security cookie " + HexText(*config.securityCookie);
        // The raw value stands beside the words, so a bit that has no name in the table can still
        // be read.
        if (config.guardFlags)
            text += ", guard flags " + HexText(*config.guardFlags) + " (" +
                    core::FlagWords(core::kGuardFlagNames, *config.guardFlags) + ")";
        return text + "\n" + text::Notes(config.notes, "    ");
    }
};

}  // namespace record
