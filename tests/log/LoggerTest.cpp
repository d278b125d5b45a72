/*
 * Tests CLogger and the process-wide log functions. Each CLogger gets a fresh shared-memory name,
 * and Init chooses a level threshold and a back end, with the file back end writing under the
 * state folder. WriteWide and WriteNarrow pass variadic arguments on to the wide and narrow
 * va_list entry points. The cases cover which levels pass and which Init counts, the default log
 * before any Init, escaping and cutting of argument text, the MakeLogLine and WideToUtf8 helpers,
 * and the one process-wide logger.
 */
#include "log/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "LogTestEnvironment.h"
#include "log/Log.h"
#include "log/LogText.h"

namespace quarra {
namespace {

using LoggerTest = testing::LogTestEnvironment;

void WriteWide(CLogger& logger, int level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    logger.WriteV(level, format, args);
    va_end(args);
}

// The attribute marks argument 3 as the printf format and 4 as the first variadic argument, so the
// compiler checks callers' formats.
void WriteNarrow(CLogger& logger, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void WriteNarrow(CLogger& logger, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logger.WriteAV(level, format, args);
    va_end(args);
}

// CaptureDebugOutput appends here; the test clears it after installing the callback, so only its
// own lines are compared.
std::string g_debugOutput;
void CaptureDebugOutput(const char* line, size_t length) { g_debugOutput.append(line, length); }

TEST_F(LoggerTest, ThresholdDropsLowLevelsAndOnlyTheFirstInitialisationCounts) {
    CLogger logger(NewBlockName());
    // An unknown kind chooses no back end and does not count as the first initialisation, since
    // the next Init still takes effect.
    logger.Init("first.log", 0, 9);  // no such kind: nothing chosen
    EXPECT_EQ(logger.Backend(), nullptr);
    logger.Init("first.log", 2, LogKindFile);
    // Ignored: the threshold stays 2 and second.log is never created.
    logger.Init("second.log", 0, LogKindFile);

    // With threshold 2, only levels 2 and 4 reach the file; levels 1, 5 and -1 are all dropped.
    WriteNarrow(logger, 1, "narrow %d", 1);
    WriteNarrow(logger, 2, "narrow %d", 2);
    WriteWide(logger, 1, L"wide %d", 1);
    WriteWide(logger, 4, L"wide %d", 4);
    WriteWide(logger, 5, L"wide %d", 5);
    WriteNarrow(logger, -1, "narrow %d", -1);

    EXPECT_EQ(ReadAll(StateFolder() / "first.log"), "narrow 2\r\nwide 4\r\n");
    EXPECT_FALSE(std::filesystem::exists(StateFolder() / "second.log"));
}

TEST_F(LoggerTest, LoggingBeforeInitialisationMakesThePrivateDefaultLog) {
    CLogger logger(NewBlockName());
    logger.SetDebugOutput(CaptureDebugOutput);
    g_debugOutput.clear();

    // The file receives the wide argument text as UTF-8.
    WriteWide(logger, 0, L"level %d: %ls", 0, L"Fotos \u00e9t\u00e9");
    WriteNarrow(logger, 1, "debug only");
    WriteNarrow(logger, 0, "debug only too");
    WriteNarrow(logger, 3, "recorded");

    const auto path = StateFolder() / "DefaultLog.log";
    EXPECT_EQ(ReadAll(path), "level 0: Fotos \xC3\xA9t\xC3\xA9\r\nrecorded\r\n");
    EXPECT_EQ(g_debugOutput, "debug only\r\ndebug only too\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoggerTest, TextFromAMediumCannotForgeLines) {
    CLogger logger(NewBlockName());
    logger.Init("names.log", 0, LogKindFile);
    // The carriage return, line feed and escape byte in the argument become visible escapes, so
    // one call still writes one line.
    WriteNarrow(logger, 2, "recover file fail, :%s", "a.jpg\r\n2 forged line\x1b[2J");
    WriteWide(logger, 2, L"opening file fail %ls", L"b\u0085c\td");
    // Over-long arguments, narrow or wide, are cut to MaxLogLineText characters before the line
    // ending.
    WriteNarrow(logger, 2, "%s", std::string(5000, 'x').c_str());
    WriteWide(logger, 2, L"%ls", std::wstring(5000, L'y').c_str());
    const std::string log = ReadAll(StateFolder() / "names.log");
    EXPECT_EQ(log, "recover file fail, :a.jpg\\r\\n2 forged line\\x1B[2J\r\n"
                   "opening file fail b\\u0085c\\td\r\n" +
                       std::string(MaxLogLineText, 'x') + "\r\n" + std::string(MaxLogLineText, 'y') + "\r\n");
}

TEST(LogTextTest, LinesAreCutWithoutSplittingAnEscapeOrACharacter) {
    // The fill leaves room for exactly one more byte of text, which decides whether an escape or a
    // multi-byte character still fits.
    const std::string fill(MaxLogLineText - 1, 'a');
    const struct {
        std::string text, line;
    } cases[] = {
        {"", "\r\n"},
        {"\x7f\x01", "\\x7F\\x01\r\n"},
        {fill + "b", fill + "b\r\n"},
        {fill + "\n", fill + "\r\n"},              // the escape does not fit
        {fill + "\xC3\xA9", fill + "\r\n"},        // nor the two-byte character
        {fill + "\xC3", fill + "\xC3\r\n"},        // a stray byte is kept as it is
        {"\xC2\x9B" "1m", "\\u009B1m\r\n"},        // C1 control
    };
    // The text size goes into the message to tell apart cases whose output looks alike.
    for (const auto& c : cases) EXPECT_EQ(MakeLogLine(c.text), c.line) << c.text.size();

    EXPECT_EQ(WideToUtf8(L"\u00e9\U0001F4F7"), "\xC3\xA9\xF0\x9F\x93\xB7");
    // A lone surrogate value is not passed through; it becomes the three-byte sequence shown.
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

// The only test that touches the process-wide log.
TEST_F(LoggerTest, ProcessLogKeepsItsFirstChoice) {
    // Only the first InitLog counts: threshold 2 holds and other.log is never created. The level-1
    // calls are dropped.
    InitLog("process.log", 2, LogKindFile);
    InitLogW(L"other.log", 0, LogKindFile);
    LogA(2, "kept %s", "narrow");
    Log(1, L"dropped %d", 1);
    LogLevel3(L"kept %ls", L"wide");
    LogLevel1A("dropped");
    LogLevel4A("kept %d", 4);
    EXPECT_EQ(ReadAll(StateFolder() / "process.log"), "kept narrow\r\nkept wide\r\nkept 4\r\n");
    EXPECT_FALSE(std::filesystem::exists(StateFolder() / "other.log"));
}

}  // namespace
}  // namespace quarra
