// Feeds arbitrary bytes to the analysis and to the signature reader: whatever a file holds,
// every read must stay inside it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PeImage.h"
#include "Signatures.h"

namespace {

struct NullDisplay : core::AnalysisDisplay {
    void SetField(core::ResultField, const std::string&) override {}
    void SetSectionCount(const std::string&) override {}
    void ClearSectionRows() override {}
    void AppendSectionRow(const core::SectionRow&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const core::ByteView file({data, size});
    const auto signatures = core::ParseSignatures(file.bytes());
    core::NtHeaders32 headers;
    NullDisplay display;
    core::Analyze(file, headers, display, nullptr, [&](std::uint32_t offset) {
        return core::MatchSignatures(signatures, file.Clamped(offset, core::kEntryBufferSize), nullptr);
    });
    (void)core::DetailValues(headers, nullptr);
    return 0;
}
