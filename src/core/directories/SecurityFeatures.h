#pragma once

// The protections an image asks the loader for, or carries, in one place: what an analyst
// checks first (as winchecksec and pesec summarise them), from the headers, the load
// configuration and the debug directory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/bytes/ImageReader.h"
#include "core/directories/DebugDirectory.h"
#include "core/directories/LoadConfig.h"
#include "core/headers/PeImage.h"

namespace core {

inline constexpr std::uint32_t kDebugTypeRepro = 16;
inline constexpr std::uint32_t kDebugTypeExDllCharacteristics = 20;
inline constexpr std::uint32_t kExDllCetCompatible = 0x01;

struct SecurityFeatures {
    bool dynamicBase = false;      // IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
    bool relocations = false;      // a base relocation table, and relocations not stripped: what moving the image needs
    bool highEntropyVa = false;    // IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA (64-bit address space layout)
    bool nx = false;               // IMAGE_DLLCHARACTERISTICS_NX_COMPAT (data execution prevention)
    bool guardCf = false;          // IMAGE_DLLCHARACTERISTICS_GUARD_CF
    bool cfgInstrumented = false;  // and the load configuration's guard flags say the code checks its calls
    std::optional<std::uint32_t> guardFlags;  // the load configuration's, when it reaches them
    bool noSeh = false;                       // IMAGE_DLLCHARACTERISTICS_NO_SEH
    // A 32-bit x86 image's table of safe exception handlers; nothing where SafeSEH does not
    // apply (other machines, whose exception handling lies in tables).
    std::optional<bool> safeSeh;
    bool securityCookie = false;    // a /GS stack cookie in the load configuration
    bool cetCompatible = false;     // shadow stacks: IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT
    bool forceIntegrity = false;    // IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY
    bool appContainer = false;      // IMAGE_DLLCHARACTERISTICS_APPCONTAINER
    bool isolation = true;          // not IMAGE_DLLCHARACTERISTICS_NO_ISOLATION
    bool certificateTable = false;  // the security directory points at a certificate table
    // The debug directory holds a REPRO entry: the TimeDateStamps are a hash of the build's
    // inputs, not a time.
    bool reproducible = false;
    std::vector<std::size_t> writableExecutableSections;  // indexes of sections marked both
};

// The sections marked both writable and executable, by index.
std::vector<std::size_t> WritableExecutableSections(const PeImage& image);

// `config` and `debug`: the image's, as their readers give them (nothing when it has none).
SecurityFeatures ReadSecurityFeatures(ImageReader& reader, const PeImage& image, const LoadConfig* config,
                                      const DebugDirectory* debug);

}  // namespace core
