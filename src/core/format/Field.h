#pragma once

// A field of a structure the file holds: where it lies from the structure's start and, by its
// type, how many bytes it takes. The directories' layouts name their fields with it, so a
// reader says which field it wants and never an offset or a width.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/bytes/ByteView.h"

namespace core {

template <typename T>
struct Field {
    std::size_t offset = 0;
    static constexpr std::size_t kSize = sizeof(T);
    constexpr std::size_t End() const { return offset + kSize; }
};

// A field that lies elsewhere in the 32-bit layout than in the 64-bit one, as NtField places
// the NT headers' fields.
template <typename T>
struct WidthField {
    Field<T> pe32;
    Field<T> pe32Plus;
    constexpr Field<T> In(bool wide) const { return wide ? pe32Plus : pe32; }
};

// A pointer-sized field: 4 bytes in the 32-bit layout, 8 in the 64-bit one.
struct PointerField {
    Field<std::uint32_t> pe32;
    Field<std::uint64_t> pe32Plus;
    constexpr std::size_t Offset(bool wide) const { return wide ? pe32Plus.offset : pe32.offset; }
    constexpr std::size_t Size(bool wide) const { return wide ? pe32Plus.kSize : pe32.kSize; }
    constexpr std::size_t End(bool wide) const { return Offset(wide) + Size(wide); }
};

// The field's value, little-endian, or nothing when the view ends before the field does.
template <typename T>
std::optional<T> Read(ByteView view, Field<T> field) {
    if constexpr (sizeof(T) == 1) {
        return view.U8(field.offset);
    } else if constexpr (sizeof(T) == 2) {
        return view.U16(field.offset);
    } else if constexpr (sizeof(T) == 4) {
        return view.U32(field.offset);
    } else {
        static_assert(sizeof(T) == 8);
        const auto low = view.U32(field.offset);
        const auto high = view.U32(field.offset + 4);
        if (!low || !high) return std::nullopt;
        return std::uint64_t{*low} | std::uint64_t{*high} << 32;
    }
}

inline std::optional<std::uint64_t> Read(ByteView view, PointerField field, bool wide) {
    if (wide) return Read(view, field.pe32Plus);
    const auto value = Read(view, field.pe32);
    return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
}

}  // namespace core
