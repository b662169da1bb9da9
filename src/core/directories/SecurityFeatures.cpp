/*
 * Gathers an image's protections into one flat summary. Header bits are copied first, then
 * combined with the load configuration and the debug entries where a bit alone does not settle the
 * matter. Either of those inputs may be null, which leaves the fields drawn from it at their
 * defaults, except that a 32-bit x86 image without a load configuration reports safeSeh as false.
 */
#include "core/directories/SecurityFeatures.h"

#include "core/format/PeFormat.h"

namespace core {

namespace {

constexpr std::uint16_t kFileRelocsStripped = 0x0001;
constexpr std::uint16_t kDllHighEntropyVa = 0x0020;
constexpr std::uint16_t kDllDynamicBase = 0x0040;
constexpr std::uint16_t kDllForceIntegrity = 0x0080;
constexpr std::uint16_t kDllNxCompat = 0x0100;
constexpr std::uint16_t kDllNoIsolation = 0x0200;
constexpr std::uint16_t kDllNoSeh = 0x0400;
constexpr std::uint16_t kDllAppContainer = 0x1000;
constexpr std::uint16_t kDllGuardCf = 0x4000;

}  // namespace

std::vector<std::size_t> WritableExecutableSections(const PeImage& image) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
        const auto flags = image.sections[i].characteristics;
        if (HasFlag(flags, SectionFlag::Write) && HasFlag(flags, SectionFlag::Execute)) found.push_back(i);
    }
    return found;
}

SecurityFeatures ReadSecurityFeatures(ImageReader& reader, const PeImage& image, const LoadConfig* config,
                                      const DebugDirectory* debug) {
    const auto& h = image.headers;
    const auto dll = h.dllCharacteristics;
    SecurityFeatures s;
    s.dynamicBase = dll & kDllDynamicBase;
    const auto relocations = reader.Directory(DirectorySlot::BaseRelocation);
    // A directory with an address but zero size counts as absent, and the stripped flag overrides
    // a table that is present.
    s.relocations =
        relocations.virtualAddress != 0 && relocations.size != 0 && !(h.characteristics & kFileRelocsStripped);
    s.highEntropyVa = dll & kDllHighEntropyVa;
    s.nx = dll & kDllNxCompat;
    s.guardCf = dll & kDllGuardCf;
    s.noSeh = dll & kDllNoSeh;
    s.forceIntegrity = dll & kDllForceIntegrity;
    s.appContainer = dll & kDllAppContainer;
    s.isolation = !(dll & kDllNoIsolation);
    const auto security = reader.Directory(DirectorySlot::Security);
    // The security directory's address field is a file offset, not an RVA; here it is just
    // compared with zero, never used to read.
    s.certificateTable = security.virtualAddress != 0 && security.size != 0;
    if (config) {
        s.guardFlags = config->guardFlags;
        // Both the header bit and the load configuration must agree: with guardCf set, guard flags
        // of 0x500 give true (0x500 & 0x100 is nonzero), 0x400 gives false.
        s.cfgInstrumented = s.guardCf && config->guardFlags && (*config->guardFlags & kGuardCfInstrumented);
        s.securityCookie = config->securityCookie.value_or(0) != 0;
    }
    // On other machines safeSeh stays empty, which means not applicable rather than false.
    if (h.machine == static_cast<std::uint16_t>(Machine::I386))
        s.safeSeh =
            !s.noSeh && config && config->seHandlerTable.value_or(0) != 0 && config->seHandlerCount.value_or(0) != 0;
    if (debug) {
        for (const auto& entry : debug->entries) {
            if (entry.type == kDebugTypeRepro) s.reproducible = true;
            // The flags are a 32-bit value read through the entry's RVA, so an entry shorter than
            // four bytes or without an RVA is skipped.
            if (entry.type == kDebugTypeExDllCharacteristics && entry.sizeOfData >= 4 && entry.addressOfRawData != 0) {
                if (const auto flags = reader.U32(entry.addressOfRawData); flags && (*flags & kExDllCetCompatible))
                    s.cetCompatible = true;
            }
        }
    }
    s.writableExecutableSections = WritableExecutableSections(image);
    return s;
}

}  // namespace core
