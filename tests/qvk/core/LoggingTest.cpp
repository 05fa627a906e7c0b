/*
 * Drives the process-wide logger through the same set-up order the tool uses and checks the text
 * that reaches a temporary log file, standard error and standard output. Set-up is
 * initializeLogging, then setLogSeverityFilter and setLoggingEnabled, then the globals logFilePath
 * and logFileAppend are set before startFileLogging reads them. Those globals and the back end
 * outlive a test, so the fixture gives each test its own file and TearDown stops file logging,
 * turns logging off and resets the path and append flag. Anchored regexes built on TIME pin the
 * whole file content, line by line. The file and function name helpers are checked separately on a
 * table of inputs.
 */
#include "qvk/core/LogBackend.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Memory.h"
#include "tests/support/TemporaryFolder.h"

#include <boost/make_shared.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qvk::core {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

// Two digits each for hours, minutes and seconds, then six fractional digits, all joined by
// colons, for example "09:41:07:123456". Every record line in the file must start with this.
const char TIME[] = "[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{6}";

// A separate named function, so the record's function field can be checked as "logFromHelper"
// rather than the test's own "TestBody".
void logFromHelper()
{
    QVK_LOG_INFO << "value " << 42;
}

// The scope trace logs "Entering" when the scope opens and "Exiting" when it closes. Passing true
// closes the scope by exception, so the exit record must appear on that path too.
void tracedOperation(bool fail)
{
    QVK_SCOPE_TRACE();
    if (fail) {
        throw std::runtime_error("failed");
    }
}

std::string readAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Each test sets the process-wide logger up afresh, as the tool does for "-log", and
// leaves it off again.
class LoggingTest : public testing::Test {
protected:
    // Each test gets its own file in the temporary folder, so readAll sees only that test's
    // records.
    void SetUp() override { path_ = folder_.file("debug.log"); }
    // File logging is stopped before logging is disabled. The path and append flag are then set
    // back to these values so the next test does not inherit this test's file.
    void TearDown() override
    {
        stopFileLogging();
        setLoggingEnabled(false);
        logFilePath = "qvk.log";
        logFileAppend = true;
    }
    // The file globals are assigned only after the logger is set up and enabled, because
    // startFileLogging reads them when it opens the file. The default of false truncates any
    // earlier content.
    void startDebugLog(bool append = false)
    {
        initializeLogging();
        setLogSeverityFilter();
        setLoggingEnabled(true);
        logFilePath = path_;
        logFileAppend = append;
        startFileLogging();
    }

    marlux::testing::TemporaryFolder folder_{"marlux-log"};
    std::string path_;
};

// Trace and debug records reach the file, so setLogSeverityFilter lets the lowest severities
// through. A record made in the helper names "logFromHelper", while a direct macro call names
// "TestBody". The anchored pattern also proves that records come in call order, one per line, with
// nothing else in the file.
TEST_F(LoggingTest, LineShapeAndSeverityNames)
{
    startDebugLog();
    logFromHelper();
    QVK_LOG_TRACE << "t";
    QVK_LOG_DEBUG << "d";
    QVK_LOG_WARNING << "w";
    QVK_LOG_ERROR << "e";
    const std::string text = readAll(path_);
    EXPECT_THAT(text, MatchesRegex(std::string("^") + TIME +
                                   " \\[info\\] LoggingTest\\.cpp\\([0-9]+\\) logFromHelper: value 42\n" + TIME +
                                   " \\[trace\\] LoggingTest\\.cpp\\([0-9]+\\) TestBody: t\n" + TIME +
                                   " \\[debug\\] [^\n]*: d\n" + TIME + " \\[warning\\] [^\n]*: w\n" + TIME +
                                   " \\[error\\] [^\n]*: e\n$"));
}

TEST_F(LoggingTest, ScopeTraceEntersWithLineAndExitsWithout)
{
    startDebugLog();
    tracedOperation(false);
    EXPECT_THROW(tracedOperation(true), std::runtime_error);
    const std::string text = readAll(path_);
    const std::string entering =
        std::string(TIME) + " \\[debug\\] LoggingTest\\.cpp\\([0-9]+\\) tracedOperation: Entering\n";
    // The exit record carries the file name but no "(line)" part, unlike the entry record.
    const std::string exiting = std::string(TIME) + " \\[debug\\] LoggingTest\\.cpp tracedOperation: Exiting\n";
    // Two calls give two Entering/Exiting pairs. The second pair comes from the call that throws.
    EXPECT_THAT(text, MatchesRegex("^" + entering + exiting + entering + exiting + "$"));
}

// A 9-byte source into an 8-byte destination makes memCopy refuse with 34 and log a fatal record.
// That record is echoed to standard error without a time and without a newline, and written to the
// file with both.
TEST_F(LoggingTest, FatalGoesToFileAndStandardError)
{
    startDebugLog();
    uint8_t destination[8] = {};
    const uint8_t source[9] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(memory::memCopy(destination, 8, source, 9), 34);
    const std::string echoed = testing::internal::GetCapturedStderr();
    // 19 is the length of "[fatal] Memory.cpp(" (8 + 11 characters). The substring is therefore
    // just the line number: for "[fatal] Memory.cpp(57) ..." it yields "57", so the test does not
    // depend on where the call sits in Memory.cpp.
    const std::string line = "Memory.cpp(" + echoed.substr(19, echoed.find(')') - 19) +
                             ") memCopy: Invalid call to memCopy: source size (9) is greater than "
                             "destination size (8)";
    EXPECT_EQ(echoed, "[fatal] " + line);
    const std::string text = readAll(path_);
    EXPECT_THAT(text, MatchesRegex(std::string("^") + TIME + " \\[fatal\\] [^\n]+\n$"));
    EXPECT_THAT(text, HasSubstr(" [fatal] " + line + "\n"));
}

// The file is started but logging was never enabled. Info and trace records must then reach
// neither the file nor standard output, while a fatal record still reaches standard error in its
// short form.
TEST_F(LoggingTest, NothingIsWrittenWhileLoggingIsOff)
{
    initializeLogging();
    logFilePath = path_;
    logFileAppend = false;
    startFileLogging();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logFromHelper();
    tracedOperation(false);
    QVK_LOG_FATAL << "broken contract";
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(readAll(path_), "");
    EXPECT_EQ(out, "");
    EXPECT_THAT(err, MatchesRegex("^\\[fatal\\] LoggingTest\\.cpp\\([0-9]+\\) TestBody: broken contract$"));
}

// The file is created beforehand with one line, so append mode must keep that line ahead of the
// new record.
TEST_F(LoggingTest, AppendKeepsAndTruncateDropsEarlierLines)
{
    std::ofstream(path_) << "earlier\n";
    startDebugLog(true);
    QVK_LOG_INFO << "appended";
    EXPECT_THAT(readAll(path_), MatchesRegex("^earlier\n[^\n]+appended\n$"));

    // Starting again closes the first stream before the file is opened anew.
    logFileAppend = false;
    // With append off, starting again truncates, so only the new record is left in the file.
    startFileLogging();
    QVK_LOG_INFO << "fresh";
    EXPECT_THAT(readAll(path_), MatchesRegex("^[^\n]+fresh\n$"));

    // Once stopped, fileLoggingActive is false and later records no longer reach the file.
    stopFileLogging();
    EXPECT_FALSE(fileLoggingActive);
    QVK_LOG_INFO << "after stop";
    EXPECT_THAT(readAll(path_), Not(HasSubstr("after stop")));
}

// Running set-up a second time makes a new back end. The open file must move to it, and a record
// must be written to the file exactly once, not once per back end.
TEST_F(LoggingTest, RepeatedSetUpWritesEachRecordOnce)
{
    startDebugLog();
    // Only the pointer is kept, to compare the identity of the old and new back ends.
    const auto firstBackend = logBackend;
    // The tool's "-log" order: set up again, stop, rename, start.
    initializeLogging();
    setLogSeverityFilter();
    setLoggingEnabled(true);
    // The open file moved to the new back end, which is the one a stream joins.
    ASSERT_NE(logBackend, nullptr);
    EXPECT_NE(logBackend, firstBackend);
    auto extra = boost::make_shared<std::ostringstream>();
    logBackend->add_stream(extra);
    QVK_LOG_INFO << "once";
    // The extra stream is detached before the checks so the back end stops holding it.
    logBackend->remove_stream(extra);
    EXPECT_THAT(readAll(path_), MatchesRegex("^[^\n]+once\n$"));
    EXPECT_THAT(extra->str(), MatchesRegex("^[^\n]+once\n$"));
}

// Clearing the path and starting again is a no-op: the same stream stays open and active, and
// records still reach the original file.
TEST_F(LoggingTest, EmptyPathLeavesFileLoggingAsItWas)
{
    startDebugLog();
    const auto stream = logFileStream;
    logFilePath.clear();
    startFileLogging();
    EXPECT_TRUE(fileLoggingActive);
    EXPECT_EQ(logFileStream, stream);
    QVK_LOG_INFO << "still here";
    EXPECT_THAT(readAll(path_), HasSubstr("still here"));
}

// The parent folder does not exist, so the file cannot be opened. No error reaches standard error,
// fileLoggingActive still reads true, and the record goes nowhere.
TEST_F(LoggingTest, UnopenableFileIsSilentlySkipped)
{
    initializeLogging();
    setLoggingEnabled(true);
    logFilePath = (folder_.path() / "missing" / "debug.log").string();
    testing::internal::CaptureStderr();
    startFileLogging();
    QVK_LOG_INFO << "lost";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fileLoggingActive);
}

// The "threadsafe" death-test style re-runs the test binary to execute only this body in the
// child, so the logger there has never been set up. "^$" then requires that nothing at all reaches
// standard error before set-up.
TEST(LoggingStartTest, NothingReachesTheConsoleBeforeSetUp)
{
    // A fresh process: the logger's first use must switch the default console sink off.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            logFromHelper();
            tracedOperation(false);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

// logFileName keeps the text after the last '/' or '\\', and logFunctionName keeps the text after
// the last ':'. Either returns the whole input when there is no separator, and "" when the
// separator ends the input. For example "C:\\src\\Connection_Path.cpp" gives "Connection_Path.cpp"
// for the file but "\\src\\Connection_Path.cpp" for the function.
TEST(LogNamesTest, FileAndFunctionNames)
{
    const struct {
        const char* input;
        const char* file;
        const char* function;
    } cases[] = {
        {"qvk::core::memory::memCopy", "qvk::core::memory::memCopy", "memCopy"},
        {"/src/qvk/core/Memory.cpp", "Memory.cpp", "/src/qvk/core/Memory.cpp"},
        {"C:\\src\\Connection_Path.cpp", "Connection_Path.cpp", "\\src\\Connection_Path.cpp"},
        {"plain", "plain", "plain"},
        {"ends::", "ends::", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Streaming the input into the assertion labels any failure with the case that caused it.
        EXPECT_EQ(logFileName(c.input), c.file) << c.input;
        EXPECT_EQ(logFunctionName(c.input), c.function) << c.input;
    }
}

} // namespace
} // namespace qvk::core
