#include "record/TrustCheck.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

int AnswerTrustChecks(std::FILE* in, std::FILE* out) {
    std::string name;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (c != '\n') {
            name += static_cast<char>(c);
            continue;
        }
        const auto status = core::JudgeSignedFile(PathFromText(name));
        name.clear();
        const bool written =
            status ? std::fprintf(out, "%s%08lX\n", kAnswerPrefix, static_cast<unsigned long>(*status)) > 0
                   : std::fputs("none\n", out) >= 0;
        if (!written || std::fflush(out) != 0) return 1;
    }
    return 0;
}

#ifdef _WIN32

namespace {

// No network is asked (revocation is not checked): a check takes milliseconds.
constexpr ULONGLONG kAnswerWaitMs = 60 * 1000;
// More than any answer; a process that writes more (a crash report) gave none.
constexpr std::size_t kAnswerLimit = 4096;

// One checking process and the pipes to it.
class Checker {
public:
    explicit Checker(const fs::path& program) : program_(program) {
        std::wstring command = L"\"" + program.native() + L"\" " + kTrustCheckArgument;
        // One process is made at a time, and the pipes' ends it takes are closed here before
        // the next is made: no other process inherits them and holds a pipe open.
        static std::mutex making;
        const std::lock_guard lock(making);
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        HANDLE names = nullptr;
        HANDLE namesEnd = nullptr;
        HANDLE answers = nullptr;
        HANDLE answersEnd = nullptr;
        if (!CreatePipe(&namesEnd, &names, &inherited, 0)) Fail("cannot be started", GetLastError());
        const ScopedHandle childNames(namesEnd);
        names_.Reset(names);
        if (!CreatePipe(&answers, &answersEnd, &inherited, 0)) Fail("cannot be started", GetLastError());
        const ScopedHandle childAnswers(answersEnd);
        answers_.Reset(answers);
        SetHandleInformation(names, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(answers, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = namesEnd;
        startup.hStdOutput = answersEnd;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup, &started))
            Fail("cannot be started", GetLastError());
        CloseHandle(started.hThread);
        process_.Reset(started.hProcess);
    }
    ~Checker() {
        names_.Reset();  // the end of its input: it ends
        if (process_.valid() && WaitForSingleObject(process_.get(), 1000) != WAIT_OBJECT_0)
            TerminateProcess(process_.get(), 1);
    }
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    const fs::path& RunsProgram() const { return program_; }

    std::optional<std::uint32_t> Judge(const fs::path& file) {
        const std::string request = PathText(file) + "\n";
        DWORD written = 0;
        if (!WriteFile(names_.get(), request.data(), static_cast<DWORD>(request.size()), &written, nullptr) ||
            written != request.size())
            Failed();
        std::string answer;
        const ULONGLONG start = GetTickCount64();
        for (unsigned spins = 0; answer.find('\n') == std::string::npos; ++spins) {
            DWORD available = 0;
            if (!PeekNamedPipe(answers_.get(), nullptr, 0, nullptr, &available, nullptr)) Failed();
            if (available > 0) {
                char buffer[512];
                DWORD got = 0;
                if (!ReadFile(answers_.get(), buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr))
                    Failed();
                answer.append(buffer, got);
                if (answer.size() > kAnswerLimit) Failed();
                continue;
            }
            if (GetTickCount64() - start > kAnswerWaitMs) {
                TerminateProcess(process_.get(), 1);
                throw FileError("the system's signature check gave no answer within " +
                                std::to_string(kAnswerWaitMs / 1000) + " s");
            }
            Sleep(spins < 64 ? 0 : 1);  // a check takes a few milliseconds: look often at first
        }
        if (answer == "none\n") return std::nullopt;
        const std::size_t prefix = std::strlen(kAnswerPrefix);
        if (answer.size() == prefix + 9 && answer.compare(0, prefix, kAnswerPrefix) == 0) {
            char* end = nullptr;
            const unsigned long status = std::strtoul(answer.c_str() + prefix, &end, 16);
            if (end == answer.c_str() + prefix + 8) return static_cast<std::uint32_t>(status);
        }
        Failed();
    }

private:
    [[noreturn]] static void Fail(const char* what, DWORD error) {
        throw FileError(std::string("the system's signature check ") + what + ": " + WindowsErrorMessage(error));
    }
    // The process gave no answer: it is ended, and the reason is its exit status.
    [[noreturn]] void Failed() {
        if (WaitForSingleObject(process_.get(), 1000) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 1);
        DWORD exitCode = 0;
        GetExitCodeProcess(process_.get(), &exitCode);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(exitCode));
        throw FileError(std::string("the system's signature check ended without an answer (exit status ") + code +
                        "): a system library failed on the file's signature");
    }

    fs::path program_;
    ScopedHandle names_;
    ScopedHandle answers_;
    ScopedHandle process_;
};

// The checkers not in use, for the files that follow. Never destroyed: at the program's end
// its ends of the pipes close with it, and each checker ends at the end of its input.
// (A thread-local holder was simpler, but with it quarnel-cli -j 4 crashed under Wine as its
// workers ended.)
struct IdleCheckers {
    std::mutex mutex;
    std::vector<std::unique_ptr<Checker>> checkers;
};
IdleCheckers& Idle() {
    static auto* idle = new IdleCheckers;
    return *idle;
}

}  // namespace

std::optional<std::uint32_t> JudgeSignedFileThrough(const fs::path& program, const fs::path& file) {
    std::unique_ptr<Checker> checker;
    {
        auto& idle = Idle();
        const std::lock_guard lock(idle.mutex);
        for (auto it = idle.checkers.begin(); it != idle.checkers.end(); ++it) {
            if ((*it)->RunsProgram() != program) continue;
            checker = std::move(*it);
            idle.checkers.erase(it);
            break;
        }
    }
    if (!checker) checker = std::make_unique<Checker>(program);
    // One that failed is ended, not asked again.
    const auto status = checker->Judge(file);
    auto& idle = Idle();
    const std::lock_guard lock(idle.mutex);
    idle.checkers.push_back(std::move(checker));
    return status;
}

#else

// There is no system judge to keep apart.
std::optional<std::uint32_t> JudgeSignedFileThrough(const fs::path&, const fs::path& file) {
    return core::JudgeSignedFile(file);
}

#endif

}  // namespace record
