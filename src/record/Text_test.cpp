#include "record/Text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Text, EncodingsAndEscapes) {
    struct Case {
        std::string in;
        const char* eightBit;   // EightBitToUtf8
        const char* valid;      // ValidUtf8
        const char* printable;  // Printable
        const char* json;       // JsonString
    } cases[] = {
        {"plain", "plain", "plain", "plain", "\"plain\""},
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9", "\"caf\xC3\xA9\""},   // UTF-8 kept
        {"caf\xE9", "caf\xC3\xA9", "caf\xEF\xBF\xBD", "caf\\xE9", "\"caf\xEF\xBF\xBD\""},  // Latin-1 byte
        {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8",
         "\"\xD0\x9F\xD1\x80\xD0\xB8\""},
        {"\xE6\x97\xA5", "\xE6\x97\xA5", "\xE6\x97\xA5", "\xE6\x97\xA5", "\"\xE6\x97\xA5\""},
        {"a\x1B[31mb", "a\x1B[31mb", "a\x1B[31mb", "a\\x1B[31mb", "\"a\\u001B[31mb\""},  // no terminal escapes
        {"q\"b\\", "q\"b\\", "q\"b\\", "q\"b\\", "\"q\\\"b\\\\\""},
        {"\xC2\x9B", "\xC2\x9B", "\xC2\x9B", "\\xC2\\x9B", "\"\xC2\x9B\""},  // C1 control (CSI)
        {"\xC0\xAF", "\xC3\x80\xC2\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\\xC0\\xAF",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\\xED\\xA0\\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // surrogate
        {std::string("n\0l", 3), "", "", "n\\x00l", "\"n\\u0000l\""},  // only the escapes are compared
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        if (c.in.find('\0') == std::string::npos) {
            EXPECT_EQ(record::EightBitToUtf8(c.in), c.eightBit);
            EXPECT_EQ(record::ValidUtf8(c.in), c.valid);
        }
        EXPECT_EQ(record::Printable(c.in), c.printable);
        EXPECT_EQ(record::JsonString(c.in), c.json);
    }
}

TEST(Text, CsvFieldsQuoteOnlyWhenTheyMust) {
    EXPECT_EQ(record::CsvField("plain text"), "plain text");
    EXPECT_EQ(record::CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(record::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(record::CsvField("two\nlines"), "\"two\nlines\"");
}

// An errno value has the C runtime's own words on every system; on Windows a Windows error
// code has the system's, and the two numberings are never mixed (28 is "no space" as an errno
// value and "out of paper" as a Windows code).
TEST(Text, SystemErrorsInTheirOwnWords) {
    struct Case {
        int code;
        const char* word;
    } cases[] = {{ENOSPC, "space"}, {EPIPE, "pipe"}, {ENOENT, "No such file"}, {EBADF, "file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto text = record::ErrnoMessage(c.code);
        EXPECT_NE(text.find(c.word), std::string::npos) << text;
#ifdef _WIN32
        EXPECT_NE(text, record::WindowsErrorMessage(static_cast<unsigned long>(c.code)));
#endif
    }
#ifdef _WIN32
    EXPECT_NE(record::WindowsErrorMessage(2).find("not found"), std::string::npos);  // ERROR_FILE_NOT_FOUND
#endif
}

}  // namespace
