/*
 * Copies the load configuration's leading bytes out of the image and picks the cookie,
 * handler-table and guard fields from them. The size the structure states is read first, because
 * it decides both how much to fetch and which fields count as present. An image without the
 * directory gives nothing at all, while an unreadable one gives a result holding just a note.
 */
#include "core/directories/LoadConfig.h"
#include "core/bytes/HexText.h"
#include "core/format/LoadConfigLayout.h"

#include <algorithm>

namespace core {

std::optional<LoadConfig> ReadLoadConfig(ImageReader& reader) {
    const auto directory = reader.Directory(DirectorySlot::LoadConfig);
    if (directory.virtualAddress == 0) return std::nullopt;
    LoadConfig config;
    const auto sizeBytes = reader.Fixed<load_config::kSize.kSize>(directory.virtualAddress);
    const auto size = sizeBytes ? Read(ByteView(*sizeBytes), load_config::kSize) : std::nullopt;
    if (!size) {
        AddNote(config.notes,
                "the load configuration at 0x" + HexDwordText(directory.virtualAddress) + " lies outside the file");
        return config;
    }
    config.size = *size;
    // The stated size comes from the image, so the smaller of it and kReadSize bounds the read;
    // config.size keeps the stated value for the field checks below.
    const std::size_t wanted = std::min<std::size_t>(*size, load_config::kReadSize);
    const auto view = reader.Bytes(directory.virtualAddress, wanted);
    if (view->size() < wanted) AddNote(config.notes, "the load configuration is cut by the end of its section");
    const std::vector<std::uint8_t> copy(view->bytes().begin(), view->bytes().end());
    const ByteView v(copy);
    const bool wide = reader.Wide();
    // A field past the size the structure states is not there, whatever the bytes beyond hold.
    const auto pointer = [&](PointerField field) -> std::optional<std::uint64_t> {
        // The whole field must fit: the 32-bit cookie occupies bytes 60 to 63, so a stated size of
        // 64 includes it and 60 does not.
        if (field.End(wide) > config.size) return std::nullopt;
        return Read(v, field, wide);
    };
    config.securityCookie = pointer(load_config::kSecurityCookie);
    config.seHandlerTable = pointer(load_config::kSeHandlerTable);
    config.seHandlerCount = pointer(load_config::kSeHandlerCount);
    config.guardCfCheckFunction = pointer(load_config::kGuardCfCheckFunctionPointer);
    config.guardCfFunctionTable = pointer(load_config::kGuardCfFunctionTable);
    config.guardCfFunctionCount = pointer(load_config::kGuardCfFunctionCount);
    // The guard flags are a 32-bit value in both layouts and only their offset changes, so they
    // bypass the pointer helper and repeat its size check.
    const auto flags = load_config::kGuardFlags.In(wide);
    if (flags.End() <= config.size) config.guardFlags = Read(v, flags);
    return config;
}

}  // namespace core
