/*
 * Writes one file's report as indented, labelled lines for a person to read. ToText leaves early
 * for a file that could not be read or is no PE image; otherwise it goes from the header values
 * through the detections and the section table to the layout findings, the groups and, on request,
 * the full header details. Names taken from the file or from signatures are turned from 8-bit text
 * to UTF-8 and then passed through Printable before they reach the output. Flag words are kept
 * between calls, since a batch asks for the same ones again and again.
 */
#include "cli/Formats.h"

#include <array>
#include <iterator>

#include "record/Groups.h"
#include "record/Text.h"
#include "cli/RecordNames.h"
#include "core/bytes/ThreadKept.h"
#include "core/bytes/HexText.h"
#include "core/format/FlagNames.h"

namespace cli {
namespace {

using text::AppendLine;
using text::AppendPadded;
using text::Line;
using text::Padded;

std::string MachineText(std::uint16_t machine) {
    // HexDwordText gives eight digits, and the first four of a 16-bit value are zeros, so
    // substr(4) drops them: 00008664 shows as 0x8664. A machine without a name still shows its
    // number.
    const std::string name = core::MachineName(machine);
    return (name.empty() ? std::string("unknown") : name) + " (0x" + core::HexDwordText(machine).substr(4) + ")";
}

// The TimeDateStamp as a UTC date, unless the image says it is a hash of its build.
std::string BuiltText(const FileReport& report) {
    // The image is used without a test: ToText calls this only after the outcomes that have none
    // have returned.
    const auto stamp = report.analysis.image->headers.timeDateStamp;
    const auto& d = report.analysis.details;
    // Either sign is enough, the flag in the security details or a debug entry of the repro type.
    // Both parts are optional, and when they are absent the stamp is taken as a time.
    bool reproducible = d && d->security && d->security->reproducible;
    if (d && d->debug)
        for (const auto& entry : d->debug->entries) reproducible = reproducible || entry.type == core::kDebugTypeRepro;
    if (reproducible) return HexText(stamp) + " (a hash of the build's inputs, not a time: a reproducible build)";
    // Zero would otherwise read as a date in 1970.
    return stamp == 0 ? std::string("none (0)") : core::TimeStampText(stamp);
}

// What a section holds and allows, in words: "code, execute, read".
std::string SectionWords(std::uint32_t flags) {
    // The order here is the order of the words in the output, whatever the order of the bits.
    // Flags of 0xE0000020 give code, execute, read and write, then the remark on being both
    // writable and executable.
    static constexpr core::SectionFlag kShown[] = {core::SectionFlag::Code,
                                                   core::SectionFlag::InitializedData,
                                                   core::SectionFlag::UninitializedData,
                                                   core::SectionFlag::Discardable,
                                                   core::SectionFlag::Shared,
                                                   core::SectionFlag::Execute,
                                                   core::SectionFlag::Read,
                                                   core::SectionFlag::Write};
    // The words of each, made once: every section of a batch asks for them.
    static const auto kWords = [] {
        // words[k] belongs to kShown[k]; the loop below relies on the two sharing an index.
        std::array<std::string, std::size(kShown)> words;
        for (std::size_t k = 0; k < words.size(); ++k) words[k] = core::NameAsWords(core::SectionFlagName(kShown[k]));
        return words;
    }();
    std::string words;
    for (std::size_t k = 0; k < std::size(kShown); ++k) {
        if (!core::HasFlag(flags, kShown[k])) continue;
        if (!words.empty()) words += ", ";
        words += kWords[k];
    }
    if (core::HasFlag(flags, core::SectionFlag::Write) && core::HasFlag(flags, core::SectionFlag::Execute))
        words += " (writable and executable)";
    return words;
}

// FlagWords of the flags, the last few made kept by the calling thread: most files of a batch
// hold one of a few sets of file and DLL flags.
const std::string& KeptFlagWords(const core::FlagSet& set, std::uint32_t value) {
    struct Made {
        // Null marks a slot not filled yet. The address of a real set is never null, so a value of
        // 0 cannot match an empty slot by accident.
        const core::FlagSet* set = nullptr;
        std::uint32_t value = 0;
        std::string words;
    };
    struct Kept {
        std::array<Made, 8> made;
        std::size_t next = 0;
    };
    // The reference returned points into this store, and a later call that finds no match may
    // overwrite its slot. Use or copy the text before calling again, as ToText does by appending
    // it at once.
    auto& [made, next] = core::ThreadKept<Kept>();
    for (const auto& m : made)
        if (m.set == &set && m.value == value) return m.words;
    // The slots are filled in a ring, so the ninth different pair replaces the first, even if that
    // one was used a moment ago.
    auto& m = made[next];
    next = (next + 1) % made.size();
    m = {&set, value, core::FlagWords(set, value)};
    return m.words;
}

// The findings beyond the entry point, a line each.
std::string LayoutText(const core::PeImage& image, const LayoutFindings& layout) {
    std::string text;
    // An overlay that was not looked for gets no line at all, which keeps it apart from "none",
    // the answer of a search that found nothing.
    if (!layout.overlayChecked) {
    } else if (layout.overlay) {
        const auto& overlay = *layout.overlay;
        std::string value = HexText(overlay.range.offset) + ", " + std::to_string(overlay.range.size) + " bytes";
        if (overlay.archive != core::ArchiveKind::None) value += std::string(", ") + core::ArchiveName(overlay.archive);
        switch (overlay.certificateTable) {
        case core::Overlay::CertificateTable::None: break;
        case core::Overlay::CertificateTable::Exactly: value += " (the certificate table)"; break;
        case core::Overlay::CertificateTable::Within: value += " (holds the certificate table and more)"; break;
        case core::Overlay::CertificateTable::Overlaps: value += " (overlaps the certificate table)"; break;
        }
        text += Line("  ", "Overlay:", value);
    } else {
        text += Line("  ", "Overlay:", "none");
    }
    if (layout.entropy) {
        const auto& entropy = *layout.entropy;
        std::string value = EntropyText(entropy.file) + " in the file; ";
        // Sections are numbered from 0. The number is given even with a name, because names may be
        // empty or repeated.
        const auto named = [&](std::size_t k) {
            const auto& name = image.sections[k].name;
            return "section " + std::to_string(k) + (name.empty() ? "" : " (" + Printable(EightBitToUtf8(name)) + ")");
        };
        // Each reason but None needs reasonSection to be set, and HighEntropySection also needs a
        // measured entropy for that section, since both are dereferenced without a test.
        switch (entropy.reason) {
        case core::PackedReason::None: value += "not packed"; break;
        case core::PackedReason::HighEntropySection:
            value += "packed: " + named(*entropy.reasonSection) + " at " +
                     EntropyText(*entropy.sections[*entropy.reasonSection]);
            break;
        case core::PackedReason::EntryInEmptySection:
            value += "packed: the entry point lies in " + named(*entropy.reasonSection) + ", which has no raw data";
            break;
        case core::PackedReason::EntryNotExecutable:
            value += "packed: the entry point lies in " + named(*entropy.reasonSection) + ", not marked executable";
            break;
        case core::PackedReason::EntryInWritableSection:
            value += "packed: the entry point lies in " + named(*entropy.reasonSection) + ", marked writable";
            break;
        }
        text += Line("  ", "Entropy:", value);
    }
    if (layout.loaderShown) {
        // Stands when the finding was asked for but there is no entry. Otherwise it is replaced by
        // the offset and a remark on whether that agrees with the File Offset line above.
        std::string value = "none (no section holds the entry point)";
        if (layout.loaderEntry) {
            value = core::HexDwordText(layout.loaderEntry->fileOffset);
            value += layout.loaderEntry->differs
                         ? " (differs from the File Offset " + core::HexDwordText(image.entryFileOffset) + ")"
                         : " (as the File Offset)";
        }
        text += Line("  ", "Loader EP:", value);
    }
    if (layout.deep) {
        const auto& deep = *layout.deep;
        std::string value;
        // Three outcomes are told apart: a match with its place and signature line, a range of
        // size 0 where no search was possible, and a search without result.
        if (deep.match) {
            value = Printable(EightBitToUtf8(deep.match->name)) + " at " + HexText(deep.match->offset) + " (line " +
                    std::to_string(deep.match->line) + ")";
        } else if (deep.scanned.size == 0) {
            value = "nothing to scan";
        } else {
            value = "nothing found";
        }
        // Added to all three outcomes, for example "nothing found in the file".
        value += deep.scope == DeepScope::File ? " in the file" : " in the entry point's section";
        text += Line("  ", "Deep Scan:", value);
    }
    return text;
}

}  // namespace

std::string ToText(const FileReport& report, bool details) {
    const auto& a = report.analysis;
    std::string text = Printable(report.file) + "\n";
    // Tested first, and nothing else of the report is used: the error is the whole answer.
    if (a.outcome == core::Outcome::Error) return text + Line("  ", "Error:", Printable(a.error));
    // A file that is no PE image still gets its groups, but none of the lines below, which need
    // the image.
    if (a.outcome == core::Outcome::NotPe) return text + "  " + NotPeText(a) + "\n" + GroupsText(report, false);

    const auto& image = *a.image;
    const auto& h = image.headers;
    // Room for the lines and a row a section, grown once or never.
    text.reserve(text.size() + 1024 + 128 * image.sections.size());
    AppendLine(text, "  ", "Entrypoint:", core::HexDwordText(h.addressOfEntryPoint));
    AppendLine(text, "  ", "EP Section:", Printable(EntrySectionName(image)));
    AppendLine(text, "  ", "File Offset:", core::HexDwordText(image.entryFileOffset));
    AppendLine(text, "  ", "First Bytes:", core::BytesHexText(a.firstBytes));
    AppendLine(text, "  ", "Linker Info:", core::LinkerInfo(h));
    AppendLine(text, "  ", "Subsystem:", core::SubsystemName(h.subsystem));
    AppendLine(text, "  ", "Machine:", MachineText(h.machine));
    AppendLine(text, "  ", "Built:", BuiltText(report));
    AppendLine(text, "  ", "Flags:", KeptFlagWords(core::kFileCharacteristicNames, h.characteristics));
    AppendLine(text, "  ", "DLL Flags:", KeptFlagWords(core::kDllCharacteristicNames, h.dllCharacteristics));
    // Left out, rather than shown empty, when there is no identification.
    if (a.identification) text += Line("  ", "Information:", Printable(EightBitToUtf8(*a.identification)));
    for (const auto& d : a.detections)
        AppendLine(text, "  ", std::string(core::DetectionKindLabel(d.kind)) + ":", Printable(DetectionText(d)));
    AppendLine(text, "  ", "Format:", core::FormatName(image.format));
    AppendLine(text, "  ", "Sections:", std::to_string(h.numberOfSections));
    // This one pointer decides both the Entropy heading and the column under it, so the two cannot
    // disagree.
    const auto* entropy = report.layout.entropy ? &*report.layout.entropy : nullptr;
    if (!image.sections.empty()) {
        text += entropy ? "    Name      V. Offset V. Size   R. Offset R. Size   Flags     Entropy\n"
                        : "    Name      V. Offset V. Size   R. Offset R. Size   Flags\n";
        for (std::size_t k = 0; k < image.sections.size(); ++k) {
            const auto& s = image.sections[k];
            text += "    ";
            // The widths follow the heading: ten columns for the name and for each of the four
            // numbers, whose eight digits leave two spaces between them. The flags are eight
            // digits too, and the two spaces after them complete their ten.
            AppendPadded(text, Printable(EightBitToUtf8(s.name)), 10);
            for (const auto value : {s.virtualAddress, s.virtualSize, s.pointerToRawData, s.sizeOfRawData})
                AppendPadded(text, core::HexDwordText(value), 10);
            text += core::HexDwordText(s.characteristics);
            // The entropy list may be shorter than the section table, and an entry may be empty.
            // Such a row goes straight from the flags to the words.
            if (entropy && k < entropy->sections.size() && entropy->sections[k]) {
                text += "  ";
                text += EntropyText(*entropy->sections[k]);
            }
            text += "  ";
            text += SectionWords(s.characteristics);
            text += '\n';
        }
    }
    // Comes after the table because its lines refer to sections by their number, which is the
    // row's place in the table counted from 0.
    text += LayoutText(image, report.layout);
    text += GroupsText(report, true);
    if (details) {
        text += "  PE Details:\n";
        for (const auto& value : core::DetailValues(image.ntHeaders))
            text += Line("    ", value.label + ":", value.text);
    }
    return text;
}

}  // namespace cli
