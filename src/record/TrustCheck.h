#pragma once

// The system's judgement of a signed file, asked in a process of its own: crypt32 has crashed
// inside WinVerifyTrust on a hostile certificate table, and a crash there must cost the run
// that one file's record, not every record and the exit status. quarnel-cli asks itself: run
// with kTrustCheckArgument it reads names from standard input, a line each (UTF-8), and
// answers each with a line holding the system's status. Each thread that asks keeps its own
// checking process for the files that follow; one that fails is ended and the next file gets a
// new one.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace record {

inline constexpr const wchar_t* kTrustCheckArgument = L"--trust-check-child";

// Where the checks run apart: the program that answers kTrustCheckArgument (quarnel-cli
// itself). Until it is set, the system is asked in this process.
void JudgeSignaturesApart(const std::filesystem::path& program);

// The system's status for `file` (as core::JudgeSignedFile gives it), asked as set above.
// Throws FileError when the checking process crashes, hangs or gives no answer.
std::optional<std::uint32_t> JudgeSignedFileApart(const std::filesystem::path& file);

// The same through `program`: what JudgeSignaturesApart sets, or in tests any program.
std::optional<std::uint32_t> JudgeSignedFileThrough(const std::filesystem::path& program,
                                                    const std::filesystem::path& file);

// The checking process's side: answers each name read from `in` on `out` until `in` ends.
// Returns the exit status.
int AnswerTrustChecks(std::FILE* in, std::FILE* out);

}  // namespace record
