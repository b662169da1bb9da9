#pragma once

#include <stdexcept>
#include <string>

namespace core {

// A failed checked file operation; the message is the text users see for the code.
class InOutError : public std::runtime_error {
public:
    explicit InOutError(int code) : std::runtime_error(InOutErrorText(code)), code_(code) {}
    int code() const { return code_; }

    static std::string InOutErrorText(int code);

private:
    int code_;
};

}  // namespace core
