#include "core/directories/LoadConfig.h"
#include "core/bytes/HexText.h"

#include <algorithm>

namespace core {

std::optional<LoadConfig> ReadLoadConfig(ImageReader& reader) {
    const auto directory = reader.Directory(DirectorySlot::LoadConfig);
    if (directory.virtualAddress == 0) return std::nullopt;
    LoadConfig config;
    const auto size = reader.U32(directory.virtualAddress);
    if (!size) {
        AddNote(config.notes,
                "the load configuration at 0x" + HexDwordText(directory.virtualAddress) + " lies outside the file");
        return config;
    }
    config.size = *size;
    const auto view = reader.Bytes(directory.virtualAddress, std::min<std::uint32_t>(*size, 0x100));
    if (view->size() < std::min<std::uint32_t>(*size, 0x100))
        AddNote(config.notes, "the load configuration is cut by the end of its section");
    const std::vector<std::uint8_t> copy(view->bytes().begin(), view->bytes().end());
    const ByteView v(copy);
    const bool wide = reader.Wide();
    const auto pointer = [&](std::size_t at32, std::size_t at64) -> std::optional<std::uint64_t> {
        const std::size_t at = wide ? at64 : at32;
        const std::size_t width = wide ? 8 : 4;
        if (at + width > config.size || !v.Fits(at, width)) return std::nullopt;
        if (!wide) return *v.U32(at);
        return std::uint64_t{*v.U32(at)} | std::uint64_t{*v.U32(at + 4)} << 32;
    };
    config.securityCookie = pointer(0x3C, 0x58);
    config.seHandlerTable = pointer(0x40, 0x60);
    config.seHandlerCount = pointer(0x44, 0x68);
    config.guardCfCheckFunction = pointer(0x48, 0x70);
    config.guardCfFunctionTable = pointer(0x50, 0x80);
    config.guardCfFunctionCount = pointer(0x54, 0x88);
    const std::size_t flagsAt = wide ? 0x90 : 0x58;
    if (flagsAt + 4 <= config.size && v.Fits(flagsAt, 4)) config.guardFlags = *v.U32(flagsAt);
    return config;
}

}  // namespace core
