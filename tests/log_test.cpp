// Log lines and the reports that signals leave behind.
#include "log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads the whole file as bytes; a missing file yields an empty string, which the signal test
// relies on after unlinking the log.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test writes its log in a directory of its own.
class Log : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place; logfilename then points into path, so path must live
    // until TearDown restores the saved pointer.
    void SetUp() override
    {
        char tmpl[] = "/tmp/mirovane-logtest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/Vizere.log";
        saved = logfilename;
        logfilename = path.c_str();
    }
    void TearDown() override
    {
        logfilename = saved;
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, path;
    const char *saved;
};

// Matches the 24-character fixed-width timestamp with English day and month names; the seconds
// field accepts 00 to 69, leaving room for a leap second.
const char TIMEPATTERN[] = "(?:Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                           "(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                           "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}";

TEST_F(Log, CreatesThenAppendsWholeLines)
{
    // The log must not exist yet, so the first writetolog has to create it.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // writetolog joins its three pieces after the timestamp and the fixed " Port xx :" text,
    // keeping bytes above 0x7F unchanged; empty pieces add nothing.
    writetolog("\xD5\xCD"
               "SharedMem Server started",
               "", "");
    writetolog("one", "two", "three");
    std::string text = slurp(path);
    std::regex line(std::string("(") + TIMEPATTERN + ") Port xx :([^\n]*)\n");
    auto it = std::sregex_iterator(text.begin(), text.end(), line);
    ASSERT_NE(it, std::sregex_iterator());
    EXPECT_EQ(it->position(), 0);
    EXPECT_EQ((*it)[2].str(), "\xD5\xCD"
                              "SharedMem Server started");
    // The second line must start where the first ends and finish the file, so each call writes
    // exactly one newline-terminated line.
    size_t end = it->position() + it->length();
    ++it;
    ASSERT_NE(it, std::sregex_iterator());
    EXPECT_EQ((size_t)it->position(), end) << "nothing between the lines";
    EXPECT_EQ((*it)[2].str(), "onetwothree");
    EXPECT_EQ((size_t)(it->position() + it->length()), text.size());
}

TEST_F(Log, ExistingLogIsAppendedNotTruncated)
{
    {
        std::ofstream f(path, std::ios::binary);
        f << "earlier line\n";
    }
    writetolog("\xB3"
               " Mirovane: updating SharedMem",
               "", "");
    std::string text = slurp(path);
    // rfind at position 0 is a prefix check; substr(13) then skips the 13 bytes of the earlier
    // line and its newline.
    ASSERT_EQ(text.rfind("earlier line\n", 0), 0u);
    EXPECT_TRUE(std::regex_match(
        text.substr(13), std::regex(std::string(TIMEPATTERN) + " Port xx :\xB3 Mirovane: updating SharedMem\n")));
}

TEST_F(Log, EmptyNameOrUnwritablePathWritesNothing)
{
    // An empty file name and a path whose directory is missing both write nothing and report no
    // error.
    logfilename = "";
    writetolog("x", "", "");
    std::string missing = dir + "/no/such/dir/Vizere.log";
    logfilename = missing.c_str();
    writetolog("x", "", "");   // silently lost
    logfilename = path.c_str();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(TimeText, FixedWidthWithLeadingZeros)
{
    // Initialisers follow struct tm order: seconds, minutes, hours, day, zero-based month, years
    // since 1900, weekday; so month 11 and year 96 give Dec 1996, and weekday 4 gives Thu.
    struct {
        struct tm t;
        const char *text;
    } cases[] = {
        {{7, 3, 14, 5, 11, 96, 4, 0, 0, 0, nullptr}, "Thu Dec 05 14:03:07 1996"},
        {{0, 0, 0, 1, 0, 100, 6, 0, 0, 0, nullptr}, "Sat Jan 01 00:00:00 2000"},
        {{59, 59, 23, 31, 6, 126, 5, 0, 0, 0, nullptr}, "Fri Jul 31 23:59:59 2026"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        char buf[40];
        // Filling the buffer with 'z' makes a missing terminator or an unwritten byte show up in
        // the comparison.
        memset(buf, 'z', sizeof buf);
        EXPECT_STREQ(formattime(&c.t, buf), c.text);
    }
    char buf[40];
    timedatestr(buf);
    EXPECT_EQ(strlen(buf), 24u);
    EXPECT_TRUE(std::regex_match(buf, std::regex(TIMEPATTERN))) << buf;
}

struct signalcase {
    int sig;
    const char *message;   // nullptr: nothing logged
    bool fault;            // raised by a real fault, not by raise()
};

// SIGFPE and SIGUSR1 log nothing yet still end the process by that signal; the Access Violation
// text is shared by SIGSEGV, raised or real, and by SIGBUS.
const signalcase SIGNALCASES[] = {
    {SIGSEGV,
     "* Error: Mirovane aborted with an Access Violation ! Try to check out "
     "when it appears, and notify Halvren.",
     true},
    {SIGSEGV,
     "* Error: Mirovane aborted with an Access Violation ! Try to check out "
     "when it appears, and notify Halvren.",
     false},
    {SIGBUS,
     "* Error: Mirovane aborted with an Access Violation ! Try to check out "
     "when it appears, and notify Halvren.",
     false},
    {SIGINT, "* Error: Mirovane aborted by Ctrl+C/Break", false},
    {SIGTERM, "* Error: Mirovane Session killed (Torvex ?\?, Carrier lost ?\?)", false},
    {SIGHUP, "* Error: Mirovane Session killed (Torvex ?\?, Carrier lost ?\?)", false},
    {SIGQUIT, "* Error: Mirovane Session aborted by Ctrl+Break", false},
    {SIGFPE, nullptr, false},
    {SIGUSR1, nullptr, false},
};

TEST_F(Log, SignalsLeaveOneLineAndEndTheProcessAsBefore)
{
    // A fixed zone makes the child's stamp and the parent's before and after stamps use the same
    // local time.
    setenv("TZ", "EST5EDT", 1);   // the signal path keeps local time
    tzset();
    for (const signalcase &c : SIGNALCASES) {
        SCOPED_TRACE(::testing::Message() << strsignal(c.sig) << (c.fault ? " (fault)" : ""));
        unlink(path.c_str());
        char before[40], after[40];
        // The child's stamp must equal the time read just before fork or just after waitpid.
        timedatestr(before);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rlimit nocore = {0, 0};
            setrlimit(RLIMIT_CORE, &nocore);
            // Restores the default first so that the handler in place is the one installexcept
            // sets.
            signal(c.sig, SIG_DFL);   // sanitizer runtimes catch some signals
            // Exit codes 3, 4 and 5 mark setup failures or a handler that returned; the parent
            // prints them when the child was not signalled.
            if (installexcept() != 0)
                _exit(3);
            if (c.fault) {
                // Writing to a PROT_NONE page makes a genuine memory fault rather than a raised
                // signal.
                void *guard = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (guard == MAP_FAILED)
                    _exit(5);
                *static_cast<volatile int *>(guard) = 1;
            } else
                raise(c.sig);
            _exit(4);   // the handler returned and the process lived on
        }
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        timedatestr(after);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        // The handler must end the process with the same signal it caught, so the parent sees that
        // signal as the cause.
        EXPECT_EQ(WTERMSIG(status), c.sig);
        std::string text = slurp(path);
        if (!c.message) {
            EXPECT_EQ(text, "");
            continue;
        }
        std::string tail = std::string(" Port xx :") + c.message + "\n";
        // Exactly one line: the 24-character stamp, then the fixed text and the message.
        ASSERT_EQ(text.size(), 24 + tail.size()) << text;
        std::string stamp = text.substr(0, 24);
        EXPECT_TRUE(stamp == before || stamp == after) << stamp << " not in " << before << " .. " << after;
        EXPECT_EQ(text.substr(24), tail);
    }
    unsetenv("TZ");
    tzset();
}

}   // namespace
