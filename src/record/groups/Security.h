/*
 * Renders the protections found in an image in two forms: a structured object written to a sink,
 * and indented lines of text. Write and Text take a whole FileReport, check that the pieces they
 * need are there, and pass the features together with the image to Object or TextOf. Both forms
 * judge ASLR and CFG through the same two predicates, so they cannot disagree. The writable and
 * executable sections are held as indexes into the image's sections, so the features must belong
 * to the image passed with them.
 */
#pragma once

#include <string>

#include "core/format/FlagNames.h"
#include "record/GroupRow.h"
#include "record/Sink.h"

namespace record {

// The protections an image asks the loader for, or carries: ASLR, NX, CFG, SafeSEH, GS, CET, ...
// Its writer and text also name the sections, so they take the image beside the structure.
struct SecurityGroup {
    static constexpr GroupRow kRow{"security", "--security", "security",
                                   "the protections the image asks for or carries (ASLR, high-entropy VA, NX, CFG, "
                                   "SafeSEH, GS, CET, force integrity, AppContainer, a signature) and the sections "
                                   "both writable and executable",
                                   [](LayoutOptions& o) -> bool& { return o.details.security; }};

    // An image without relocations cannot be moved, so the dynamic base flag alone does not count.
    // Such an image shows "aslr" false beside "dynamic_base" true.
    static bool Aslr(const core::SecurityFeatures& s) { return s.dynamicBase && s.relocations; }
    static bool Cfg(const core::SecurityFeatures& s) { return s.guardCf && s.cfgInstrumented; }

    template <typename Sink>
    static void Object(Sink& o, const core::SecurityFeatures& s, const core::PeImage& image) {
        o.Open()
            .Bool("aslr", Aslr(s))
            .Bool("dynamic_base", s.dynamicBase)
            .Bool("relocations", s.relocations)
            .Bool("high_entropy_va", s.highEntropyVa)
            .Bool("nx", s.nx)
            .Bool("cfg", Cfg(s))
            .Bool("guard_cf", s.guardCf);
        sink::OrNull<sink::As::Number>(o, "guard_flags", s.guardFlags);
        // Tests for presence, not for a nonzero value: a stored 0 still gives an array of names,
        // and a missing value gives null under both keys.
        if (s.guardFlags) {
            sink::ArrayOf(o, "guard_flags_names", core::FlagNames(core::kGuardFlagNames, *s.guardFlags),
                          [&](const std::string& name) { o.EightBitElement(name); });
        } else {
            o.Null("guard_flags_names");
        }
        o.Bool("no_seh", s.noSeh);
        sink::OrNull<sink::As::Bool>(o, "safe_seh", s.safeSeh);
        o.Bool("gs", s.securityCookie)
            .Bool("cet_compatible", s.cetCompatible)
            .Bool("force_integrity", s.forceIntegrity)
            .Bool("app_container", s.appContainer)
            .Bool("isolation", s.isolation)
            .Bool("signed", s.certificateTable)
            .Bool("reproducible_build", s.reproducible);
        sink::ArrayOf(o, "writable_executable_sections", s.writableExecutableSections, [&](std::size_t index) {
            o.Open().Number("index", index).EightBitText("name", image.sections[index].name).Close();
        });
        o.Close();
    }

    template <typename Sink>
    static void Write(Sink& o, const FileReport& report) {
        const auto& d = report.analysis.details;
        // Leaves the key out altogether when the group was not asked for; a group that was asked
        // for but has no value still reaches GroupOrNull.
        if (!d || !d->asked.security || !report.analysis.image) return;
        sink::GroupOrNull(o, kRow.key, d->security,
                          [&](Sink& s, const core::SecurityFeatures& v) { Object(s, v, *report.analysis.image); });
    }

    static std::string TextOf(const core::SecurityFeatures& s, const core::PeImage& image) {
        std::string has, lacks;
        const auto add = [&](bool present, const std::string& name) {
            auto& list = present ? has : lacks;
            list += (list.empty() ? "" : ", ") + name;
        };
        add(Aslr(s), s.dynamicBase && !s.relocations ? "ASLR (dynamic base without relocations)" : "ASLR");
        add(s.highEntropyVa, "high-entropy VA");
        add(s.nx, "NX");
        add(Cfg(s), "CFG");
        // Without a value SafeSEH goes into neither list, so the text does not claim that it is
        // lacking.
        if (s.safeSeh) add(*s.safeSeh, "SafeSEH");
        add(s.securityCookie, "GS");
        add(s.cetCompatible, "CET");
        add(s.forceIntegrity, "force integrity");
        add(s.appContainer, "AppContainer");
        add(s.certificateTable, "signed");
        // The local string does not hide the namespace of the same name, because a name before ::
        // is looked up among namespaces and types, not variables.
        std::string text = text::Line("  ", "Security:", has.empty() ? "none" : has);
        if (!lacks.empty()) text += text::Line("    ", "Lacks:", lacks);
        if (s.noSeh) text += text::Line("    ", "SEH:", "none (no structured exception handlers)");
        if (!s.writableExecutableSections.empty()) {
            std::string names;
            // Indexes 0 and 3 with names a and b give "0 (a), 3 (b)"; the index tells apart
            // sections that share a name.
            for (const auto index : s.writableExecutableSections)
                names += (names.empty() ? "" : ", ") + std::to_string(index) + " (" +
                         text::Shown(image.sections[index].name) + ")";
            text += text::Line("    ", "W+X:", "writable and executable: " + names);
        }
        return text;
    }

    static std::string Text(const FileReport& report) {
        const auto& d = report.analysis.details;
        return d && d->security && report.analysis.image ? TextOf(*d->security, *report.analysis.image) : std::string();
    }
};

}  // namespace record
