// The error report: log entry, tables closed, stop box, exit code; and the alerts.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/gui/gui_test_support.h"

namespace {

using guitest::GuiTest;

// A file that cannot be opened gives an empty string rather than an exception, so a missing log
// shows up as a failed search in its text.
std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search resumes one character after each match, so overlapping matches count too: "aaa" holds
// "aa" twice.
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class ErrorReportTest : public GuiTest {
protected:
    // OUTER runs INNER directly, which fails like a table operation.
    static void registerFailingChain() {
        gui::registerProcedure("OUTER", [] {
            // Both scopes are still open at the throw, so the chain a report can show is INNER,
            // then OUTER. Closing either one earlier would drop its line from the report.
            gui::ProcedureScope scope("OUTER");
            gui::ProcedureScope inner("INNER");
            // The markup characters let a test tell the two outputs apart: the log has to escape
            // them, while the stop box shows them as they stand.
            throw std::runtime_error("Error DBFNTX/1001  Open error: <b>a&b</b>.dbf (DOS Error 2)");
        });
    }
};

TEST_F(ErrorReportTest, LogsClosesTablesShowsTheStopBoxAndExitsWithZero) {
    registerFailingChain();
    gui::runProcedure("OUTER");

    const std::string log = readFile(gui::kErrorLogName);
    EXPECT_EQ(count(log, "<h1>"), 1);
    EXPECT_NE(log.find("Error DBFNTX/1001  Open error: &lt;b&gt;a&amp;b&lt;/b&gt;.dbf (DOS Error 2)"),
              std::string::npos)
        << log;
    const auto inner = log.find("Called from INNER(");
    const auto outer = log.find("Called from OUTER(");
    ASSERT_NE(inner, std::string::npos);
    ASSERT_NE(outer, std::string::npos);
    EXPECT_LT(inner, outer) << "innermost first";
    EXPECT_EQ(count(log, "<hr>"), 1);

    EXPECT_EQ(tablesClosed, 1);
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_EQ(stopBoxes[0].title, "Program Error");
    const std::string& text = stopBoxes[0].text;
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the text begins with the unescaped message, a blank line and the innermost caller.
    EXPECT_EQ(text.rfind("Error DBFNTX/1001  Open error: <b>a&b</b>.dbf (DOS Error 2)\n\nCalled from INNER(", 0), 0u)
        << text;
    EXPECT_NE(text.find("\nCalled from OUTER("), std::string::npos);
    EXPECT_EQ(count(text, "Called from"), 2) << "the name run by runProcedure is not repeated";
    EXPECT_EQ(exits, std::vector<int>{0});
}

// While the program starts, a report ends it with a failure status; once it
// runs, with 0 as ever.
TEST_F(ErrorReportTest, AReportWhileStartingEndsWithAFailureStatus) {
    const struct {
        bool starting;
        int status;
    } cases[] = {{true, gui::kStartFailedStatus}, {false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starting);
        gui::resetForTests();
        installRecorders();
        gui::setStarting(c.starting);
        gui::reportError(std::runtime_error("Error DBF/1001  Open error: customers.dbf"));
        EXPECT_EQ(exits, std::vector<int>{c.status});
        EXPECT_EQ(stopBoxes.size(), 1u);
        // The fixture's vectors outlive the reset of the window layer. Left as they are, the
        // second pass would compare the failure status followed by 0 with a list holding just 0.
        exits.clear();
        stopBoxes.clear();
    }
}

TEST_F(ErrorReportTest, LaterReportsAppendUnderTheSameHeading) {
    for (int run = 0; run < 2; ++run) {
        // The reset stands for a new run of the program, while the working folder and its log
        // stay, so the second report meets a file that already has its heading.
        gui::resetForTests();
        installRecorders();
        gui::registerProcedure("FAIL", [run] { throw std::runtime_error("failure " + std::to_string(run)); });
        gui::runProcedure("FAIL");
    }
    const std::string log = readFile(gui::kErrorLogName);
    EXPECT_EQ(count(log, "<h1>"), 1);
    EXPECT_EQ(count(log, "<hr>"), 2);
    EXPECT_LT(log.find("failure 0"), log.find("failure 1"));
    // This procedure opens no scope, so its chain is just the name given to runProcedure, which is
    // written without the parenthesis that scope names carry.
    EXPECT_NE(log.find("Called from FAIL<br>"), std::string::npos) << log;
}

// The log is written only into a regular file of its own: never through a
// link planted under its name, never into a FIFO (whose write would hold the
// report until something reads it) or a folder. The report itself goes on.
TEST_F(ErrorReportTest, ALogThatIsNoRegularFileIsNotWrittenButTheReportShows) {
    fixtures::TempDir elsewhere;
    const std::string outside = elsewhere.file("outside");
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a file elsewhere",
         [&] { std::filesystem::create_symlink(outside, gui::kErrorLogName); }},
        {"a dangling link",
         [&] { std::filesystem::create_symlink(outside + ".none", gui::kErrorLogName); }},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo(gui::kErrorLogName, 0644), 0); }},
        {"a folder", [] { std::filesystem::create_directory(gui::kErrorLogName); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gui::resetForTests();
        stopBoxes.clear();
        installRecorders();
        { std::ofstream(outside) << "not a log"; }
        // The target file has to be rewritten first: the link then points at known text, and a
        // write through it shows as a change.
        c.plant();
        registerFailingChain();
        gui::runProcedure("OUTER");
        EXPECT_EQ(readFile(outside), "not a log");
        EXPECT_FALSE(std::filesystem::exists(outside + ".none"));
        ASSERT_EQ(stopBoxes.size(), 1u);
        EXPECT_EQ(stopBoxes[0].title, "Program Error");
        // Removing a link leaves its target alone, and a folder goes with its contents. The name
        // must be free again or the next case could not plant its own entry.
        std::filesystem::remove_all(gui::kErrorLogName);
    }
}

TEST_F(ErrorReportTest, WindowLayerErrorsNameTheLayerFirst) {
    gui::registerProcedure("READ", [] { gui::GETPROPERTY("noteform", "custnote", "value"); });
    gui::runProcedure("READ");
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_EQ(stopBoxes[0].text, std::string(gui::kWindowLayerLine) +
                                     "\nWindow: noteform is not defined. Program terminated\n"
                                     "\nCalled from READ");
}

TEST_F(ErrorReportTest, AHandledExceptionLeavesNoStaleChain) {
    gui::registerProcedure("CALM", [] {
        try {
            // The stack unwinds through DEEP before the handler runs. The chain noted for that
            // exception must be dropped, or the report of the second one would list DEEP as a
            // caller.
            gui::ProcedureScope scope("DEEP");
            throw std::runtime_error("handled");
        } catch (const std::exception&) {
        }
        gui::ProcedureScope next("NEXT");
        throw std::runtime_error("real");
    });
    gui::runProcedure("CALM");
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_EQ(stopBoxes[0].text.find("DEEP"), std::string::npos) << stopBoxes[0].text;
    EXPECT_NE(stopBoxes[0].text.find("Called from NEXT("), std::string::npos);
}

TEST_F(ErrorReportTest, UnknownProcedureDoesNothing) {
    gui::runProcedure("NOSUCH");
    EXPECT_TRUE(stopBoxes.empty());
    EXPECT_TRUE(exits.empty());
}

TEST_F(ErrorReportTest, AlertBreaksLinesAtSemicolons) {
    gui::alert("Client Added!");
    gui::alert("first;second;");
    // A trailing semicolon counts as well, so the second text ends in a line break.
    EXPECT_EQ(alerts, (std::vector<std::string>{"Client Added!", "first\nsecond\n"}));
}

}  // namespace
