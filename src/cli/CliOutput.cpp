/*
 * Turns one FileReport into output text: a readable listing, a JSON record, the WindowTexts
 * strings as JSON, a one-line summary or a CSV row. Format picks the formatter by OutputFormat and
 * adds the line ending. The JSON forms pass one JsonWriter by reference through the section
 * writers; each of these writes a single value, so its caller writes the key just before. The
 * writer's fresh_ flag carries the comma state between those calls. Missing data is shown by form:
 * JSON omits a member or writes null, CSV leaves the cell empty.
 */
#include "cli/CliOutput.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "cli/Text.h"

namespace cli {
namespace {

struct FieldName {
    core::ResultField field;
    const char* key;
    const char* label;
};
// ToJsonTexts walks this table in order, so the row order is the member order of its output. A
// field without a row here is not written there, even if the report holds a text for it.
constexpr FieldName kFields[] = {
    {core::ResultField::Entrypoint, "entrypoint", "Entrypoint"},
    {core::ResultField::EpSection, "ep_section", "EP Section"},
    {core::ResultField::FileOffset, "file_offset", "File Offset"},
    {core::ResultField::FirstBytes, "first_bytes", "First Bytes"},
    {core::ResultField::LinkerInfo, "linker_info", "Linker Info"},
    {core::ResultField::Subsystem, "subsystem", "Subsystem"},
    {core::ResultField::Information, "information", "Information"},
};

// The spelling used in JSON and CSV, so a change here changes both formats. Error leaves the
// switch and shares the last return with a value outside the enum.
const char* OutcomeName(core::Outcome outcome) {
    switch (outcome) {
    case core::Outcome::Analysed: return "analysed";
    case core::Outcome::NotPe: return "not_pe";
    case core::Outcome::Error: break;
    }
    return "error";
}

// "0x" and 8 hex digits, 16 when the value needs them.
std::string Hex(std::uint64_t value) {
    // 0x401000 gives "0x00401000"; 0x140000000 shifted right by 32 leaves 1, so it gives
    // "0x0000000140000000".
    const int digits = value >> 32 ? 16 : 8;
    std::string text(2 + static_cast<std::size_t>(digits), '0');
    text[1] = 'x';
    for (int i = 0; i < digits; ++i)
        text[static_cast<std::size_t>(2 + i)] = "0123456789ABCDEF"[value >> 4 * (digits - 1 - i) & 0xF];
    return text;
}

// Printable ASCII without quotes or backslashes: valid UTF-8 that JSON takes as it is. Asked
// of every text of a record, paths included: eight bytes at a time.
bool PlainAscii(std::string_view text) {
    // Multiplying kOnes by a byte value copies that value into all eight bytes, so one 64-bit
    // operation tests eight characters. Byte order does not matter, as the answer only tells
    // whether some byte fails.
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    // Whether some byte of `word` (each below 0x80) is below `limit` (at most 0x80).
    const auto anyBelow = [](std::uint64_t word, std::uint64_t limit) {
        // Subtracting sets the top bit of a byte below the limit: 0x1F - 0x20 leaves 0xFF, 0x20 -
        // 0x20 leaves 0. A borrow can spill into the next byte up and mark it too, but only when a
        // lower byte was already below, so the yes-or-no answer stays right.
        return ((word - kOnes * limit) & ~word & kHighs) != 0;
    };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // The top-bit test must come first, since anyBelow expects bytes below 0x80. XOR turns a
        // byte equal to the wanted one into 0, the only value below 1; that is how DEL, the quote
        // and the backslash are found.
        if ((word & kHighs) || anyBelow(word, 0x20) || anyBelow(word ^ kOnes * 0x7F, 1) ||
            anyBelow(word ^ kOnes * '"', 1) || anyBelow(word ^ kOnes * '\\', 1))
            return false;
    }
    // The last 0 to 7 bytes, one by one. Bytes from 0x80 up fail here too: a signed char is
    // negative and so below 0x20, an unsigned one is above 0x7F. An empty text passes.
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

// Writes JSON into one text: members in the order they are added, nested objects and arrays
// in place. A batch writes a record of some 200 values a file, so values go straight into the
// text, which grows by doubling, and not through texts of their own first.
class JsonWriter {
public:
    // `room`: the bytes the text is expected to take, so that it grows once or never.
    explicit JsonWriter(std::size_t room = 256)
        : text_(std::make_unique_for_overwrite<char[]>(room)), capacity_(room) {}

    // An object or an array: at the top, as an array's element, or after Key.
    JsonWriter& Open() { return Begin('{'); }
    JsonWriter& Close() { return End('}'); }
    JsonWriter& OpenArray() { return Begin('['); }
    JsonWriter& CloseArray() { return End(']'); }
    // Starts a member: the separator, the quoted key and the colon; its value comes next.
    // Members are written a few hundred times a record: this and the writers of values are
    // inlined, so that a literal key's length is known where it is copied.
    [[gnu::always_inline]] JsonWriter& Key(std::string_view key) {
        // Four more than the key: a comma, two quotes and the colon. The key is copied without
        // escaping, so it has to be a text that PlainAscii would accept.
        char* at = Room(key.size() + 4);
        if (!fresh_) *at++ = ',';
        *at++ = '"';
        at = Copy(at, key);
        *at++ = '"';
        *at++ = ':';
        size_ = static_cast<std::size_t>(at - text_.get());
        // The key has placed the comma already, so the value must not add another: Begin finds
        // fresh_ set and opens the object right after the colon.
        fresh_ = true;
        return *this;
    }
    // Before an array's element that is not written by Open.
    JsonWriter& Element() {
        // String and Raw write no comma of their own, so an array of texts needs this call before
        // each one. The first element finds fresh_ set by OpenArray and gets no comma.
        if (!fresh_) Put(',');
        fresh_ = true;
        return *this;
    }

    [[gnu::always_inline]] JsonWriter& Number(std::string_view key, std::uint64_t value) {
        Key(key);
        // The digits from the back, two at a time, into a buffer twice their most, so that
        // a fixed 20 bytes can be copied from wherever they begin.
        char digits[40]{};
        // The end sits in the middle of the buffer: the largest 64-bit value has 20 digits and
        // fills the front half exactly, while a one-digit number starts at index 19 and the fixed
        // copy then reads up to index 38.
        char* const end = digits + 20;
        char* first = end;
        // 1234 writes "34" first and leaves 12, which goes in as a pair after the loop. 100 writes
        // "00", then the single digit 1. Zero skips the loop and becomes "0".
        while (value >= 100) {
            first -= 2;
            std::memcpy(first, kDigitPairs + 2 * (value % 100), 2);
            value /= 100;
        }
        if (value >= 10) {
            first -= 2;
            std::memcpy(first, kDigitPairs + 2 * value, 2);
        } else {
            *--first = static_cast<char>('0' + value);
        }
        // All 20 bytes are reserved and copied, but size_ advances only by the digits, so the zero
        // bytes behind them are overwritten by whatever is written next.
        std::memcpy(Room(20), first, 20);
        size_ += static_cast<std::size_t>(end - first);
        return Done();
    }
    [[gnu::always_inline]] JsonWriter& Text(std::string_view key, std::string_view utf8) {
        return Key(key).String(utf8);
    }
    // A text as a value: after Key, or as an array's element after Element.
    [[gnu::always_inline]] JsonWriter& String(std::string_view utf8) {
        // Other text goes through JsonString and then in raw, as Raw adds neither quotes nor
        // escapes.
        return PlainAscii(utf8) ? Quoted(utf8) : Raw(JsonString(utf8));
    }
    // A text as a value, in quotes: one that PlainAscii accepts.
    [[gnu::always_inline]] JsonWriter& Quoted(std::string_view plain) {
        char* at = Room(plain.size() + 2);
        *at++ = '"';
        at = Copy(at, plain);
        *at++ = '"';
        size_ = static_cast<std::size_t>(at - text_.get());
        return Done();
    }
    // A text of the image, in the 8-bit code page: ASCII goes as it is.
    JsonWriter& EightBitText(std::string_view key, std::string_view text) {
        // The check can run before the conversion because ASCII bytes are the same in UTF-8. A
        // text that fails it is converted first and then checked again by String.
        return PlainAscii(text) ? Key(key).Quoted(text) : Text(key, EightBitToUtf8(text));
    }
    // "0x" and 8 hex digits, 16 when the value needs them, quoted.
    [[gnu::always_inline]] JsonWriter& Hex(std::string_view key, std::uint64_t value) {
        Key(key);
        const int digits = value >> 32 ? 16 : 8;
        // Two quotes, "0x" and at most 16 digits make 20.
        char* at = Room(20);
        *at++ = '"';
        *at++ = '0';
        *at++ = 'x';
        for (int i = digits - 1; i >= 0; --i) *at++ = kHexDigits[value >> 4 * i & 0xF];
        *at++ = '"';
        size_ = static_cast<std::size_t>(at - text_.get());
        return Done();
    }
    // The bytes as hex digits, two a byte, quoted.
    JsonWriter& HexBytes(std::string_view key, std::span<const std::uint8_t> bytes) {
        Key(key);
        // An empty span still writes the two quotes, giving an empty string and not null.
        char* at = Room(2 * bytes.size() + 2);
        *at++ = '"';
        for (const auto byte : bytes) {
            *at++ = kHexDigits[byte >> 4];
            *at++ = kHexDigits[byte & 0xF];
        }
        *at++ = '"';
        size_ = static_cast<std::size_t>(at - text_.get());
        return Done();
    }
    [[gnu::always_inline]] JsonWriter& Null(std::string_view key) { return Key(key).Raw("null"); }
    JsonWriter& Bool(std::string_view key, bool value) { return Key(key).Raw(value ? "true" : "false"); }
    JsonWriter& Raw(std::string_view key, std::string_view json) { return Key(key).Raw(json); }
    // A value that is JSON already.
    JsonWriter& Raw(std::string_view json) {
        size_ = static_cast<std::size_t>(Copy(Room(json.size()), json) - text_.get());
        return Done();
    }

    // Hands the text over, with `last` appended when it is not NUL.
    std::string Finish(char last = '\0') {
        if (last) Put(last);
        return std::string(text_.get(), size_);
    }

private:
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    // Pair n starts at 2 * n, so 37 is found at offset 74.
    static constexpr char kDigitPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";

    [[gnu::always_inline]] static char* Copy(char* at, std::string_view text) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    // Where `bytes` more can be written.
    [[gnu::always_inline]] char* Room(std::size_t bytes) {
        // Comparing the free space avoids the overflow that size_ + bytes could have, as long as
        // size_ stays within capacity_. The pointer returned holds only until the next call that
        // may grow the buffer.
        if (capacity_ - size_ < bytes) [[unlikely]]
            Grow(bytes);
        return text_.get() + size_;
    }
    [[gnu::noinline]] void Grow(std::size_t bytes) {
        // Doubling keeps the total copying linear; the second term covers a value larger than
        // that. With 256 bytes full, a request for 1000 gives max(512, 1256) = 1256.
        capacity_ = std::max(2 * capacity_, size_ + bytes);
        auto grown = std::make_unique_for_overwrite<char[]>(capacity_);
        // Only the written part is moved, as the rest is uninitialised. text_ must still own the
        // old buffer while it is read, so it is replaced last.
        std::memcpy(grown.get(), text_.get(), size_);
        text_ = std::move(grown);
    }
    void Put(char c) {
        *Room(1) = c;
        ++size_;
    }
    JsonWriter& Begin(char c) {
        // No comma is due after a key or for a first element. fresh_ is set again for the new
        // level; no stack of levels is needed, because End leaves it false for the enclosing one,
        // which now holds a value.
        if (!fresh_) Put(',');
        Put(c);
        fresh_ = true;
        return *this;
    }
    JsonWriter& End(char c) {
        Put(c);
        return Done();
    }
    [[gnu::always_inline]] JsonWriter& Done() {
        // A value is complete, so whatever follows at this level begins with a comma.
        fresh_ = false;
        return *this;
    }

    std::unique_ptr<char[]> text_;  // the first size_ bytes are written
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    bool fresh_ = true;  // nothing yet in the innermost object or array, or a key was just written
};

// The fields go out as they stand in the header, without a comparison with other data:
// "number_of_sections" can differ from the length of the "sections" array, which comes from
// image.sections.
void FileHeaderJson(JsonWriter& o, const core::ImageHeaders& h) {
    o.Open()
        .Number("machine", h.machine)
        .Number("number_of_sections", h.numberOfSections)
        .Number("time_date_stamp", h.timeDateStamp)
        .Number("pointer_to_symbol_table", h.pointerToSymbolTable)
        .Number("number_of_symbols", h.numberOfSymbols)
        .Number("size_of_optional_header", h.sizeOfOptionalHeader)
        .Number("characteristics", h.characteristics)
        .Close();
}

void OptionalHeaderJson(JsonWriter& o, const core::ImageHeaders& h) {
    o.Open()
        .Number("magic", h.magic)
        .Number("major_linker_version", h.majorLinkerVersion)
        .Number("minor_linker_version", h.minorLinkerVersion)
        .Number("size_of_code", h.sizeOfCode)
        .Number("size_of_initialized_data", h.sizeOfInitializedData)
        .Number("size_of_uninitialized_data", h.sizeOfUninitializedData)
        .Number("address_of_entry_point", h.addressOfEntryPoint)
        .Number("base_of_code", h.baseOfCode);
    // PE32+ headers have no BaseOfData; an absent value leaves the member out and is not written
    // as null.
    if (h.baseOfData) o.Number("base_of_data", *h.baseOfData);
    // The fields that PE32+ widens to 64 bits go as quoted hex, which keeps them exact for JSON
    // readers that hold numbers as doubles and lose precision above 2^53.
    o.Hex("image_base", h.imageBase)
        .Number("section_alignment", h.sectionAlignment)
        .Number("file_alignment", h.fileAlignment)
        .Number("major_operating_system_version", h.majorOperatingSystemVersion)
        .Number("minor_operating_system_version", h.minorOperatingSystemVersion)
        .Number("major_image_version", h.majorImageVersion)
        .Number("minor_image_version", h.minorImageVersion)
        .Number("major_subsystem_version", h.majorSubsystemVersion)
        .Number("minor_subsystem_version", h.minorSubsystemVersion)
        .Number("win32_version_value", h.win32VersionValue)
        .Number("size_of_image", h.sizeOfImage)
        .Number("size_of_headers", h.sizeOfHeaders)
        .Number("check_sum", h.checkSum)
        .Number("subsystem", h.subsystem)
        .Number("dll_characteristics", h.dllCharacteristics)
        .Hex("size_of_stack_reserve", h.sizeOfStackReserve)
        .Hex("size_of_stack_commit", h.sizeOfStackCommit)
        .Hex("size_of_heap_reserve", h.sizeOfHeapReserve)
        .Hex("size_of_heap_commit", h.sizeOfHeapCommit)
        .Number("loader_flags", h.loaderFlags)
        .Number("number_of_rva_and_sizes", h.numberOfRvaAndSizes)
        .Close();
}

void DirectoriesJson(JsonWriter& o, const core::ImageHeaders& h) {
    o.OpenArray();
    // Runs over the fixed count and not numberOfRvaAndSizes, so the array has the same length for
    // every image and a position in it is the directory's index.
    for (std::size_t i = 0; i < core::kDataDirectoryCount; ++i) {
        o.Open()
            .Text("name", core::DataDirectoryName(i))
            .Number("virtual_address", h.dataDirectories[i].virtualAddress)
            .Number("size", h.dataDirectories[i].size)
            .Close();
    }
    o.CloseArray();
}

// Entropy in bits per byte, to four decimals: enough to tell 7.0 from 7.0001.
std::string Entropy(double value) {
    // Values from 0 to 8, the range of bits per byte, take six characters. Rounding turns 7.00004
    // into "7.0000".
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

void SectionsJson(JsonWriter& o, const std::vector<core::SectionHeader>& sections, const core::EntropyReport* entropy) {
    o.OpenArray();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        o.Open()
            .EightBitText("name", s.name)
            .Number("virtual_address", s.virtualAddress)
            .Number("virtual_size", s.virtualSize)
            .Number("pointer_to_raw_data", s.pointerToRawData)
            .Number("size_of_raw_data", s.sizeOfRawData)
            .Number("characteristics", s.characteristics);
        // Three cases for a reader: no member without an entropy report or a slot for this
        // section, null when the slot is empty, else the value. Raw makes it a JSON number and not
        // a string.
        if (entropy && i < entropy->sections.size()) {
            const auto& measured = entropy->sections[i];
            if (measured)
                o.Raw("entropy", Entropy(*measured));
            else
                o.Null("entropy");
        }
        o.Close();
    }
    o.CloseArray();
}

void OverlayJson(JsonWriter& o, const std::optional<core::Overlay>& overlay) {
    // The key is already out, so a value has to be written even when there is no overlay.
    if (!overlay) {
        o.Raw("null");
        return;
    }
    o.Open().Number("offset", overlay->range.offset).Number("size", overlay->range.size);
    if (overlay->archive == core::ArchiveKind::None)
        o.Null("archive");
    else
        o.Text("archive", core::ArchiveName(overlay->archive));
    o.Close();
}

void EntropyJson(JsonWriter& o, const core::EntropyReport& entropy) {
    o.Open().Raw("file", Entropy(entropy.file)).Bool("packed", entropy.packed);
    // A file that is not packed shows null here and not the empty text that PackedReasonName gives
    // for None.
    if (entropy.packed)
        o.Text("packed_reason", PackedReasonName(entropy.reason));
    else
        o.Null("packed_reason");
    // An index into the "sections" array, counted from 0. Section 0 is a valid answer, so the test
    // is whether the optional holds a value.
    if (entropy.reasonSection)
        o.Number("packed_section", *entropy.reasonSection);
    else
        o.Null("packed_section");
    o.Close();
}

void DeepJson(JsonWriter& o, const DeepFinding& deep) {
    o.Open()
        .Text("scope", DeepScopeName(deep.scope))
        .Number("offset", deep.scanned.offset)
        .Number("size", deep.scanned.size);
    // A scan without a hit still tells where it looked: scope, offset and size are written before
    // this early close.
    if (!deep.match) {
        o.Null("match").Close();
        return;
    }
    // Of the two Close calls that end this chain, the first ends "match" and the second the whole
    // finding.
    o.Key("match")
        .Open()
        .EightBitText("name", deep.match->name)
        .Number("line", deep.match->line)
        .Number("offset", deep.match->offset)
        .Close()
        .Close();
}

void DetectionsJson(JsonWriter& o, const std::vector<core::Detection>& detections) {
    o.OpenArray();
    for (const auto& d : detections) {
        o.Open().Text("kind", core::DetectionKindName(d.kind)).EightBitText("name", d.name);
        if (d.version.empty())
            o.Null("version");
        else
            o.EightBitText("version", d.version);
        o.Key("evidence").OpenArray();
        for (const auto& e : d.evidence) o.Element().String(EightBitToUtf8(e));
        o.CloseArray().Close();
    }
    o.CloseArray();
}

// The record of one file, as ToJson gives it.
void WriteJson(JsonWriter& o, const FileReport& report) {
    const auto& a = report.analysis;
    // The record grows in stages, and each early return closes the object first: an error stops
    // after its message, a file without an image after its size, an image that is not PE after the
    // header offset. A new member belongs behind the test that guards its data.
    o.Open().Number("schema", kJsonSchemaVersion);
    bool replaced = false;
    if (PlainAscii(report.file))
        o.Key("file").Quoted(report.file);
    else
        o.Text("file", ValidUtf8(report.file, &replaced));
    // A name that ValidUtf8 had to change no longer identifies the file, so its original bytes
    // follow as hex and a reader can recover the exact path.
    if (replaced)
        o.HexBytes("file_hex", {reinterpret_cast<const std::uint8_t*>(report.file.data()), report.file.size()});
    o.Text("outcome", OutcomeName(a.outcome));
    if (a.outcome == core::Outcome::Error) {
        o.Text("error", a.error).Close();
        return;
    }
    o.Number("file_size", a.fileSize);
    if (!a.image) {
        o.Close();
        return;
    }
    const auto& image = *a.image;
    o.Text("format", core::FormatName(image.format)).Number("nt_headers_offset", image.ntHeadersOffset);
    if (!image.IsPe()) {
        o.Close();
        return;
    }

    const auto& h = image.headers;
    if (a.identification) o.EightBitText("identification", *a.identification);
    DetectionsJson(o.Key("detections"), a.detections);
    o.Number("entry_point", h.addressOfEntryPoint);
    // Name and index are either both set or both null, so the two members are present for every PE
    // image.
    if (image.entrySection) {
        o.EightBitText("entry_section", image.sections[*image.entrySection].name)
            .Number("entry_section_index", *image.entrySection);
    } else {
        o.Null("entry_section").Null("entry_section_index");
    }
    // Each linker version is one byte in a PE header, so the longest text, "255.255", takes 7 of
    // the 8 characters. No NUL is added; the length is end - linker.
    char linker[8];
    char* end = std::to_chars(linker, linker + sizeof linker, h.majorLinkerVersion).ptr;
    *end++ = '.';
    end = std::to_chars(end, linker + sizeof linker, h.minorLinkerVersion).ptr;
    o.Number("entry_file_offset", image.entryFileOffset)
        .HexBytes("first_bytes", a.firstBytes)
        .Text("linker_version", {linker, static_cast<std::size_t>(end - linker)})
        .Number("subsystem", h.subsystem)
        .Text("subsystem_name", core::SubsystemName(h.subsystem));
    FileHeaderJson(o.Key("file_header"), h);
    OptionalHeaderJson(o.Key("optional_header"), h);
    DirectoriesJson(o.Key("data_directories"), h);
    SectionsJson(o.Key("sections"), image.sections, report.layout.entropy ? &*report.layout.entropy : nullptr);
    const auto& layout = report.layout;
    // For the overlay and the loader offset, a missing member means that it was not looked at, and
    // null that it was looked at and not found.
    if (layout.overlayChecked) OverlayJson(o.Key("overlay"), layout.overlay);
    if (layout.entropy) EntropyJson(o.Key("entropy"), *layout.entropy);
    if (layout.loaderShown) {
        if (layout.loaderEntry) {
            o.Number("loader_entry_file_offset", layout.loaderEntry->fileOffset)
                .Bool("loader_offset_differs", layout.loaderEntry->differs);
        } else {
            o.Null("loader_entry_file_offset").Null("loader_offset_differs");
        }
    }
    if (layout.deep) DeepJson(o.Key("deep"), *layout.deep);
    o.Close();
}

// An image's record is some 4 KB, a few more with many sections.
constexpr std::size_t kJsonRoom = 8192;

std::string EntrySectionName(const core::PeImage& image) {
    // The index is used without a check and must lie within image.sections. Without an entry
    // section the text is empty, and Line then prints the bare label.
    return image.entrySection ? EightBitToUtf8(image.sections[*image.entrySection].name) : std::string();
}

std::string Padded(const std::string& text, std::size_t width) {
    // At least one blank follows in either case: a text of 10 bytes padded to 10 gets one more, so
    // columns may shift but do not run together.
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// A line of the readable form: label, padding, value; never a trailing blank.
std::string Line(const std::string& indent, const std::string& label, const std::string& value) {
    if (value.empty()) return indent + label + "\n";
    // Values start in one column: "Information:" has 12 characters and gets 2 blanks, "Entropy:"
    // has 8 and gets 6.
    return indent + Padded(label, 14) + value + "\n";
}

std::string NotPeText(const core::Analysis& analysis) {
    if (analysis.fileSize == 0) return "not a PE image (empty)";
    if (analysis.image) return "not a PE image (MZ without a PE signature)";
    return "not a PE image";
}

// The findings beyond the entry point, a line each.
std::string LayoutText(const core::PeImage& image, const LayoutFindings& layout) {
    std::string text;
    // An overlay that was not looked for prints nothing, unlike one looked for and not found,
    // which prints "none".
    if (!layout.overlayChecked) {
    } else if (layout.overlay) {
        const auto& overlay = *layout.overlay;
        std::string value = Hex(overlay.range.offset) + ", " + std::to_string(overlay.range.size) + " bytes";
        if (overlay.archive != core::ArchiveKind::None) value += std::string(", ") + core::ArchiveName(overlay.archive);
        text += Line("  ", "Overlay:", value);
    } else {
        text += Line("  ", "Overlay:", "none");
    }
    if (layout.entropy) {
        const auto& entropy = *layout.entropy;
        std::string value = Entropy(entropy.file) + " in the file; ";
        // Gives "section 2 (.data)", or only "section 2" when the name is empty. k must be a valid
        // index into image.sections.
        const auto named = [&](std::size_t k) {
            const auto& name = image.sections[k].name;
            return "section " + std::to_string(k) + (name.empty() ? "" : " (" + Printable(EightBitToUtf8(name)) + ")");
        };
        // Each reason but None dereferences reasonSection without a test, and HighEntropySection
        // also that section's measurement, so the report has to carry these together with the
        // reason.
        switch (entropy.reason) {
        case core::PackedReason::None: value += "not packed"; break;
        case core::PackedReason::HighEntropySection:
            value += "packed: " + named(*entropy.reasonSection) + " at " +
                     Entropy(*entropy.sections[*entropy.reasonSection]);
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
        // A scanned size of 0 tells an empty range from a scan that ran without a hit. The scope
        // is appended to whichever text is chosen, as in "nothing found in the file".
        if (deep.match) {
            value = Printable(EightBitToUtf8(deep.match->name)) + " at " + Hex(deep.match->offset) + " (line " +
                    std::to_string(deep.match->line) + ")";
        } else if (deep.scanned.size == 0) {
            value = "nothing to scan";
        } else {
            value = "nothing found";
        }
        value += deep.scope == DeepScope::File ? " in the file" : " in the entry point's section";
        text += Line("  ", "Deep Scan:", value);
    }
    return text;
}

}  // namespace

// These identifiers go into JSON and CSV, while LayoutText words the reasons itself, so a new
// reason needs an entry in both. None gives an empty text, which leaves the CSV cell blank.
const char* PackedReasonName(core::PackedReason reason) {
    switch (reason) {
    case core::PackedReason::HighEntropySection: return "high_entropy_section";
    case core::PackedReason::EntryInEmptySection: return "entry_in_empty_section";
    case core::PackedReason::EntryNotExecutable: return "entry_not_executable";
    case core::PackedReason::EntryInWritableSection: return "entry_in_writable_section";
    case core::PackedReason::None: break;
    }
    return "";
}

// None and values outside the enum give an empty text and not a null pointer, so the result can be
// assigned to a string.
const char* DeepScopeName(DeepScope scope) {
    switch (scope) {
    case DeepScope::Section: return "section";
    case DeepScope::File: return "file";
    case DeepScope::None: break;
    }
    return "";
}

std::string ToJson(const FileReport& report) {
    JsonWriter o(kJsonRoom);
    WriteJson(o, report);
    return o.Finish();
}

std::string ToJsonTexts(const FileReport& report) {
    JsonWriter o;
    o.Open().Text("file", report.file);
    const WindowTexts none;
    // A report without texts uses an empty set, so the code below needs no test for it.
    const auto& texts = report.texts ? *report.texts : none;
    for (const auto& f : kFields) {
        if (const auto found = texts.fields.find(f.field); found != texts.fields.end())
            o.Text(f.key, EightBitToUtf8(found->second));
    }
    if (texts.sectionsLabel) o.Text("sections_label", *texts.sectionsLabel);
    if (texts.sections) {
        o.Key("sections").OpenArray();
        // Each row is an array of its own, with cells told apart by position. OpenArray places the
        // comma between rows, Element the one between cells.
        for (const auto& row : *texts.sections) {
            o.OpenArray();
            for (const auto& cell : row) o.Element().String(EightBitToUtf8(cell));
            o.CloseArray();
        }
        o.CloseArray();
    }
    if (texts.details) {
        o.Key("details").Open();
        for (const auto& value : *texts.details) o.Text(value.label, value.text);
        o.Close();
    }
    // The analysis error wins over the one in the texts, so at most one of the two is written.
    if (report.analysis.outcome == core::Outcome::Error) {
        o.Text("error", report.analysis.error);
    } else if (texts.error) {
        o.Text("error", *texts.error);
    }
    return o.Close().Finish();
}

std::string ToText(const FileReport& report, bool details) {
    const auto& a = report.analysis;
    std::string text = Printable(report.file) + "\n";
    if (a.outcome == core::Outcome::Error) return text + Line("  ", "Error:", Printable(a.error));
    if (a.outcome == core::Outcome::NotPe) return text + "  " + NotPeText(a) + "\n";

    // Past the two returns above, the outcome has to come with an image, as it is dereferenced
    // without a test.
    const auto& image = *a.image;
    const auto& h = image.headers;
    text += Line("  ", "Entrypoint:", core::HexDwordText(h.addressOfEntryPoint));
    text += Line("  ", "EP Section:", Printable(EntrySectionName(image)));
    text += Line("  ", "File Offset:", core::HexDwordText(image.entryFileOffset));
    text += Line("  ", "First Bytes:", core::BytesHexText(a.firstBytes));
    text +=
        Line("  ", "Linker Info:", std::to_string(h.majorLinkerVersion) + "." + std::to_string(h.minorLinkerVersion));
    text += Line("  ", "Subsystem:", core::SubsystemName(h.subsystem));
    if (a.identification) text += Line("  ", "Information:", Printable(EightBitToUtf8(*a.identification)));
    text += Line("  ", "Format:", core::FormatName(image.format));
    text += Line("  ", "Sections:", std::to_string(h.numberOfSections));
    const auto* entropy = report.layout.entropy ? &*report.layout.entropy : nullptr;
    if (!image.sections.empty()) {
        text += entropy ? "    Name      V. Offset V. Size   R. Offset R. Size   Flags     Entropy\n"
                        : "    Name      V. Offset V. Size   R. Offset R. Size   Flags\n";
        for (std::size_t k = 0; k < image.sections.size(); ++k) {
            const auto& s = image.sections[k];
            text += "    " + Padded(Printable(EightBitToUtf8(s.name)), 10);
            for (const auto value : {s.virtualAddress, s.virtualSize, s.pointerToRawData, s.sizeOfRawData})
                text += Padded(core::HexDwordText(value), 10);
            text += core::HexDwordText(s.characteristics);
            // A section without a measurement ends after its flags. The two blanks put the number
            // under its heading when the flags text has 8 characters.
            if (entropy && k < entropy->sections.size() && entropy->sections[k])
                text += "  " + Entropy(*entropy->sections[k]);
            text += "\n";
        }
    }
    text += LayoutText(image, report.layout);
    if (details) {
        text += "  PE Details:\n";
        for (const auto& value : core::DetailValues(image.ntHeaders, nullptr))
            text += Line("    ", value.label + ":", value.text);
    }
    return text;
}

std::string ToBrief(const FileReport& report) {
    const auto& a = report.analysis;
    std::string what;
    switch (a.outcome) {
    case core::Outcome::Error: what = "error: " + a.error; break;
    case core::Outcome::NotPe: what = NotPeText(a); break;
    case core::Outcome::Analysed:
        // The image is touched only when there is no identification, and must then be present.
        what = a.identification ? EightBitToUtf8(*a.identification) : std::string(core::FormatName(a.image->format));
        break;
    }
    return Printable(report.file) + ": " + Printable(what);
}

std::string CsvHeader() {
    // The 28 names stand in the order of the cells f[0] to f[27] in ToCsv; a new column has to go
    // into both places at the same position. No line ending is included.
    return "file,outcome,format,entry_point,entry_section,entry_file_offset,first_bytes,linker_version,subsystem,"
           "subsystem_name,identification,number_of_sections,image_base,size_of_image,time_date_stamp,error,"
           "overlay_offset,overlay_size,overlay_archive,file_entropy,packed,packed_reason,loader_entry_file_offset,"
           "loader_offset_differs,deep_scope,deep_name,deep_line,deep_offset";
}

std::string ToCsv(const FileReport& report) {
    const auto& a = report.analysis;
    // The cells start empty, and one whose data is missing stays so; the row therefore keeps its
    // columns for an error or a file that is not PE.
    std::vector<std::string> f(28);
    f[0] = ValidUtf8(report.file);
    f[1] = OutcomeName(a.outcome);
    if (a.image) f[2] = core::FormatName(a.image->format);
    if (a.image && a.image->IsPe()) {
        const auto& image = *a.image;
        const auto& h = image.headers;
        f[3] = Hex(h.addressOfEntryPoint);
        f[4] = EntrySectionName(image);
        f[5] = Hex(image.entryFileOffset);
        f[6] = core::BytesHexText(a.firstBytes);
        f[7] = std::to_string(h.majorLinkerVersion) + "." + std::to_string(h.minorLinkerVersion);
        f[8] = std::to_string(h.subsystem);
        f[9] = core::SubsystemName(h.subsystem);
        if (a.identification) f[10] = EightBitToUtf8(*a.identification);
        f[11] = std::to_string(h.numberOfSections);
        f[12] = Hex(h.imageBase);
        f[13] = Hex(h.sizeOfImage);
        f[14] = std::to_string(h.timeDateStamp);
    }
    if (a.outcome == core::Outcome::Error) f[15] = ValidUtf8(a.error);
    const auto& layout = report.layout;
    // An overlay that was not checked and one that was not found look the same here: all three
    // cells stay empty.
    if (layout.overlay) {
        f[16] = Hex(layout.overlay->range.offset);
        f[17] = std::to_string(layout.overlay->range.size);
        f[18] = core::ArchiveName(layout.overlay->archive);
    }
    if (layout.entropy) {
        f[19] = Entropy(layout.entropy->file);
        f[20] = layout.entropy->packed ? "yes" : "no";
        f[21] = PackedReasonName(layout.entropy->reason);
    }
    if (layout.loaderEntry) {
        f[22] = Hex(layout.loaderEntry->fileOffset);
        f[23] = layout.loaderEntry->differs ? "yes" : "no";
    }
    // The scope is filled even without a match, which tells a scan that found nothing from no scan
    // at all.
    if (layout.deep) {
        f[24] = DeepScopeName(layout.deep->scope);
        if (layout.deep->match) {
            f[25] = EightBitToUtf8(layout.deep->match->name);
            f[26] = std::to_string(layout.deep->match->line);
            f[27] = Hex(layout.deep->match->offset);
        }
    }
    std::string row;
    for (std::size_t i = 0; i < f.size(); ++i) row += (i ? "," : "") + CsvField(f[i]);
    return row;
}

std::string Format(const FileReport& report, OutputFormat format, bool details) {
    switch (format) {
    case OutputFormat::Text:
        // Errors are told on the error stream; the readable form shows what was found.
        return report.analysis.outcome == core::Outcome::Error ? std::string() : ToText(report, details);
    case OutputFormat::Json: {
        JsonWriter o(kJsonRoom);
        WriteJson(o, report);
        return o.Finish('\n');
    }
    case OutputFormat::JsonTexts: return ToJsonTexts(report) + "\n";
    case OutputFormat::Brief: return ToBrief(report) + "\n";
    // CR LF is the usual line ending of CSV; ToCsv itself adds none, so its row can be used alone.
    case OutputFormat::Csv: return ToCsv(report) + "\r\n";
    }
    // Reached only by a value outside the enum, which gives an empty text.
    return {};
}

}  // namespace cli
