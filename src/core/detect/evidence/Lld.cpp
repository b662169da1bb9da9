/*
 * Compares the cheap NT headers' offset first, then the program's bytes; a page too short to hold
 * them all gives false.
 */
#include "core/detect/evidence/Lld.h"

#include <algorithm>
#include <iterator>

#include "core/detect/rules/LinkerStubs.h"

namespace core {

bool HasLldDosProgram(ByteView page, std::uint32_t ntHeadersOffset) {
    if (ntHeadersOffset != rules::kLldNtHeadersOffset) return false;
    const auto program = page.Sub(rules::kLldDosProgramOffset, std::size(rules::kLldDosProgram));
    if (!program) return false;
    const auto bytes = program->bytes();
    return std::equal(bytes.begin(), bytes.end(), std::begin(rules::kLldDosProgram));
}

}  // namespace core
