#include "core/signatures/Signatures.h"
#include "core/bytes/HexText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace core {
namespace {

constexpr char kCtrlZ = '\x1A';

// The classic substring rule the format was defined with: 1-based start, and a start past
// the end or a count below one gives the empty text.
std::string_view Copy(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) {
    if (start < 1) start = 1;
    const auto length = static_cast<std::ptrdiff_t>(text.size());
    if (start > length || count < 1) return {};
    const auto taken = std::min(count, length - start + 1);
    return text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(taken));
}

std::ptrdiff_t Position(std::string_view text, char c) {
    const auto found = text.find(c);
    return found == std::string_view::npos ? 0 : static_cast<std::ptrdiff_t>(found) + 1;
}

}  // namespace

namespace {

// Calls `take` with the text of each line of a signature file until it returns false. LF or
// CR LF ends a line, other CRs are dropped, only the first 1000 characters count, a zero byte
// or Ctrl-Z ends a line's text, and a Ctrl-Z at the start of a line ends the file.
// A text that may be changed has its CRs taken out in place, so that every line handed on is
// a view into it.
template <typename Char, typename Take>
void ForEachSignatureLine(Char* at, Char* const end, Take take) {
    std::string line;
    while (at < end) {
        Char* const feed = static_cast<Char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        Char* const lineEnd = feed ? feed : end;
        std::string_view raw(at, static_cast<std::size_t>(lineEnd - at));
        if (raw.find('\r') != std::string_view::npos) {
            if constexpr (std::is_const_v<Char>) {
                line.assign(raw);
                line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
                raw = line;
            } else {
                raw = std::string_view(at, static_cast<std::size_t>(std::remove(at, lineEnd, '\r') - at));
            }
        }
        at = feed ? feed + 1 : end;
        if (!raw.empty() && raw.front() == kCtrlZ) break;
        raw = raw.substr(0, kSignatureLineLimit);
        raw = raw.substr(0, std::min(raw.find('\0'), raw.find(kCtrlZ)));
        if (!take(raw)) break;
    }
}

// The parts of one line that take part in matching, as views into the line.
struct LineCut {
    bool takesPart = false;
    bool dataEmpty = false;
    std::string_view pattern;
    std::string_view name;
};

LineCut CutSignatureLine(std::string_view line) {
    LineCut cut;
    const auto b = Position(line, '[');
    if (b == 0) return cut;
    cut.takesPart = true;
    const auto c = Position(line, ']');
    const auto e = Position(line, '=');
    // For a well-formed line the data is the pattern and its closing ']'; anything after the
    // ']' shifts the bracket into the compared pattern, so such a line never matches.
    const auto data = Copy(line, e + 1, c - 1);
    cut.dataEmpty = data.empty();
    cut.pattern = cut.dataEmpty ? data : data.substr(0, data.size() - 1);
    cut.name = Copy(line, b + 1, e - 2);
    return cut;
}

// Compares lines, in order, with the bytes at the entry point. Those bytes are the same for
// every line: they are rendered once, and only when a line has something to compare.
class EntryMatcher {
public:
    EntryMatcher(ByteView atEntry, const Pump& pump) : atEntry_(atEntry), pump_(pump) {}

    // True when the line matches; pumps as a scan of the file line by line would.
    bool Matches(const LineCut& line) {
        if (!line.takesPart) {
            Flush();
            return false;
        }
        if (!line.dataEmpty) {
            if (hex_.empty()) {
                std::array<std::uint8_t, kEntryBufferSize> buffer{};
                const auto present = atEntry_.Clamped(0, kEntryBufferSize - 1).bytes();
                std::copy(present.begin(), present.end(), buffer.begin());
                hex_ = BytesToHex(buffer, pump_);
            }
            for (std::size_t i = 0; i < line.pattern.size(); ++i) {
                if (line.pattern[i] != ':' && line.pattern[i] != hex_[i]) {
                    Flush();
                    return false;
                }
                Flush();
            }
        }
        return true;
    }

    static std::string Result(std::string_view name) { return name.empty() ? "Unknown" : std::string(name); }

private:
    void Flush() {
        if (pump_) pump_();
    }

    ByteView atEntry_;
    const Pump& pump_;
    std::string hex_;
};

}  // namespace

Signatures ParseSignatures(std::span<const std::uint8_t> file) {
    file = file.first(std::min(file.size(), kSignatureFileLimit));
    return ParseSignatures(std::string(reinterpret_cast<const char*>(file.data()), file.size()));
}

Signatures ParseSignatures(std::string&& file) {
    Signatures signatures;
    // The file is the text: patterns and names are kept where they stand in it, and no copy
    // of it is made.
    std::string& text = signatures.text = std::move(file);
    if (text.size() > kSignatureFileLimit) text.resize(kSignatureFileLimit);
    auto& lines = signatures.lines;
    // Room for an entry a line, as far as that is sure to be used well: one vector that is
    // never copied as it grows, for all but the largest files.
    lines.reserve(std::min<std::size_t>(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
                                        std::size_t{1} << 16));
    const auto at = [&](std::string_view part) {
        return static_cast<std::uint32_t>(part.empty() ? 0 : part.data() - text.data());
    };
    ForEachSignatureLine(text.data(), text.data() + text.size(), [&](std::string_view line) {
        const auto cut = CutSignatureLine(line);
        // A line without '[' joins the run of such lines before it.
        if (!cut.takesPart && !lines.empty() && !lines.back().takesPart) {
            ++lines.back().lineCount;
            return true;
        }
        SignatureLine& parsed = lines.emplace_back();
        parsed.takesPart = cut.takesPart;
        parsed.dataEmpty = cut.dataEmpty;
        // Sizes and offsets fit: a line counts at most 1000 characters and the file is limited in size.
        parsed.patternAt = at(cut.pattern);
        parsed.patternSize = static_cast<std::uint32_t>(cut.pattern.size());
        parsed.nameAt = at(cut.name);
        parsed.nameSize = static_cast<std::uint32_t>(cut.name.size());
        return !(parsed.takesPart && parsed.dataEmpty);  // no line after one that matches everything is reached
    });
    return signatures;
}

std::string MatchSignatures(const Signatures& signatures, ByteView atEntry, const Pump& pump) {
    EntryMatcher matcher(atEntry, pump);
    for (const auto& line : signatures.lines) {
        const LineCut cut{line.takesPart, line.dataEmpty, signatures.Pattern(line), signatures.Name(line)};
        for (std::uint32_t i = 1; i < line.lineCount; ++i) matcher.Matches(cut);  // the run's other lines
        if (matcher.Matches(cut)) return EntryMatcher::Result(cut.name);
    }
    return "Unknown";
}

std::string ScanSignatureFile(std::span<const std::uint8_t> file, ByteView atEntry, const Pump& pump) {
    EntryMatcher matcher(atEntry, pump);
    std::string result = "Unknown";
    const auto* begin = reinterpret_cast<const char*>(file.data());
    ForEachSignatureLine(begin, begin + file.size(), [&](std::string_view line) {
        const auto cut = CutSignatureLine(line);
        if (!matcher.Matches(cut)) return true;
        result = EntryMatcher::Result(cut.name);
        return false;
    });
    return result;
}

}  // namespace core
