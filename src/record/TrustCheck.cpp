#include "record/TrustCheck.h"

#include <cstring>
#include <mutex>
#include <string>

#include "record/FileReader.h"
#include "record/Text.h"
#include "core/authenticode/Authenticode.h"

#ifdef _WIN32
#include "platform/Scoped.h"
#endif

namespace record {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAnswerPrefix = "status 0x";

fs::path& Program() {
    static fs::path program;
    return program;
}

}  // namespace

void JudgeSignaturesApart(const fs::path& program) { Program() = program; }

std::optional<std::uint32_t> JudgeSignedFileApart(const fs::path& file) {
    if (Program().empty()) return core::JudgeSignedFile(file);
    return JudgeSignedFileThrough(Program(), file);
}

int AnswerTrustCheck(const fs::path& file, std::FILE* out) {
    const auto status = core::JudgeSignedFile(file);
    if (!status) return std::fputs("none\n", out) >= 0 && std::fflush(out) == 0 ? 0 : 1;
    return std::fprintf(out, "%s%08lX\n", kAnswerPrefix, static_cast<unsigned long>(*status)) > 0 &&
                   std::fflush(out) == 0
               ? 0
               : 1;
}

#ifdef _WIN32

// No network is asked (revocation is not checked): a check takes milliseconds.
constexpr unsigned long kAnswerWaitMs = 60 * 1000;
// Room for the answer and for what a crashing process may print (Wine's crash report).
constexpr unsigned long kPipeSize = 256 * 1024;

std::optional<std::uint32_t> JudgeSignedFileThrough(const fs::path& program, const fs::path& file) {
    std::wstring command = L"\"" + program.native() + L"\" " + kTrustCheckArgument + L" \"" + file.native() + L"\"";
    ScopedHandle read;
    ScopedHandle process;
    {
        // One child is made at a time, and the pipe's end it writes to is closed here before
        // the next is made: no other child inherits it and holds the pipe open.
        static std::mutex making;
        const std::lock_guard lock(making);
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherited, kPipeSize))
            throw FileError("the system's signature check cannot be started: " + WindowsErrorMessage(GetLastError()));
        read.Reset(readEnd);
        const ScopedHandle write(writeEnd);
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup, &started))
            throw FileError("the system's signature check cannot be started: " + WindowsErrorMessage(GetLastError()));
        CloseHandle(started.hThread);
        process.Reset(started.hProcess);
    }
    if (WaitForSingleObject(process.get(), kAnswerWaitMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), kAnswerWaitMs);
        throw FileError("the system's signature check gave no answer within " + std::to_string(kAnswerWaitMs / 1000) +
                        " s");
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.get(), &exitCode);
    // The child has ended and its end of the pipe with it: what it wrote is all there.
    std::string answer;
    char buffer[4096];
    for (DWORD got = 0; answer.size() < kPipeSize && ReadFile(read.get(), buffer, sizeof buffer, &got, nullptr) && got;)
        answer.append(buffer, got);
    const std::size_t prefix = std::strlen(kAnswerPrefix);
    if (exitCode == 0 && answer == "none\n") return std::nullopt;
    if (exitCode == 0 && answer.size() == prefix + 9 && answer.compare(0, prefix, kAnswerPrefix) == 0 &&
        answer.back() == '\n') {
        char* end = nullptr;
        const unsigned long status = std::strtoul(answer.c_str() + prefix, &end, 16);
        if (end == answer.c_str() + prefix + 8) return static_cast<std::uint32_t>(status);
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(exitCode));
    throw FileError(std::string("the system's signature check ended without an answer (exit status ") + code +
                    "): a system library failed on the file's signature");
}

#else

// There is no system judge to keep apart.
std::optional<std::uint32_t> JudgeSignedFileThrough(const fs::path&, const fs::path& file) {
    return core::JudgeSignedFile(file);
}

#endif

}  // namespace record
