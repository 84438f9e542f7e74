// One copy per data folder: a copy that stalls keeps its name and is waited for, and
// every path to the folder (a symbolic link, a bind mount) reaches the same copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>

#include "gui/single_instance.h"
#include "system/file_lock.h"
#include "tests/app/app_fixture.h"
#include "tests/tools/run_process.h"

namespace {

using apptest::AppTest;
using Claim = gui::SingleInstance::Claim;
namespace fs = std::filesystem;

// ORRINDEL_PATH has to be a quoted string literal from the build, since QStringLiteral takes
// nothing else.
const QString kProgram = QStringLiteral(ORRINDEL_PATH);

// The program started in `folder` with no display.
class Copy {
public:
    // The working directory is how the child learns its data folder, and like the environment it
    // has to be set before start(). The constructor doesn't wait for the program to come up, so
    // callers poll for what they need.
    explicit Copy(const fs::path& folder) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(QString::fromStdString(folder.string()));
        m_process.start(kProgram, {});
    }
    ~Copy() {
        // An ended process has pid 0, and kill() with 0 would signal this test's whole process
        // group.
        if (m_process.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
        m_process.kill();
        // Collects the killed child before m_process is destroyed, giving up after five seconds.
        m_process.waitForFinished(5000);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }
    // A copy still starting counts as running, so endsWithin() doesn't take a fresh launch for an
    // ended one.
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Events keep running meanwhile, so a copy served from this process can answer.
    bool endsWithin(int ms) {
        QElapsedTimer waited;
        waited.start();
        // Each round gives events and the child up to 20 ms apiece. The limit is looked at between
        // rounds, so a call can run slightly past `ms`.
        while (running() && waited.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            m_process.waitForFinished(20);
        }
        return !running();
    }
    // A crash gives -1, so it can't pass for a clean exit with 0. Ask only after the copy has
    // ended.
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }
    // Reading empties the buffer: a second call gives only what arrived since. Keep the result if
    // it is needed twice.
    std::string err() { return m_process.readAllStandardError().toStdString(); }

private:
    QProcess m_process;
};

// True once a copy holds the customer table of `folder`: it has started and serves.
bool customerTableHeld(const fs::path& folder) {
    const fs::path table = folder / "customers.dbf";
    if (!fs::exists(folder / "customers.ntx")) return false;  // not that far yet
    const int fd = ::open(table.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The probe asks for the lock itself. Only a refusal because of another holder counts as held;
    // a free lock or any other status gives false.
    const bool held = sys::FileLock::tryAcquire(fd).status() == sys::LockStatus::HeldByAnother;
    ::close(fd);
    return held;
}

// Runs three real processes on one folder: the first is frozen and let go on, the second starts
// during the freeze, and the third starts afterwards.
TEST_F(AppTest, ACopyStoppedPastTheWaitKeepsItsNameAndAnswersWhenItGoesOn) {
    makeCustomers({{"Adams", ""}});
    const fs::path folder = fs::current_path();
    Copy first(folder);
    QElapsedTimer started;
    started.start();
    while (!customerTableHeld(folder) && started.elapsed() < 20000) QThread::msleep(50);
    // Asked again because the loop above also ends when its 20 seconds are up.
    ASSERT_TRUE(customerTableHeld(folder)) << "the first copy did not start";
    QThread::msleep(300);  // into its event loop

    // SIGSTOP freezes the process without ending it, so its locks and open sockets stay with it.
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    Copy second(folder);
    // Three seconds has to stay below the program's own patience, or the second copy would give up
    // here.
    EXPECT_FALSE(second.endsWithin(3000)) << "the second start waits for the stopped copy";
    EXPECT_FALSE(exists("ErrorLog.Htm"));
    ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
    ASSERT_TRUE(second.endsWithin(30000)) << "answered once the first copy went on";
    EXPECT_EQ(second.exitCode(), 0);
    const std::string err = second.err();
    EXPECT_EQ(err.find("File in use"), std::string::npos) << err;
    EXPECT_FALSE(exists("ErrorLog.Htm"));

    // The first copy still holds the name: the next start is answered at once.
    Copy third(folder);
    ASSERT_TRUE(third.endsWithin(30000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_FALSE(exists("ErrorLog.Htm"));
    EXPECT_TRUE(first.running());
}

// Both sides live in this process: the first copy is served by this thread's event loop, the later
// ones claim from other threads.
TEST_F(AppTest, ALaterCopyWaitsItsPatienceForOneThatStalls) {
    gui::SingleInstance first(".");
    int broughtForward = 0;
    ASSERT_EQ(first.claim([&] { ++broughtForward; }), Claim::Serving);
    // While this thread sleeps the first copy answers nobody, as a stopped or busy one.
    const struct {
        // With 2500 ms of stall, a patience of 30000 outlasts it and the claim is answered; a
        // patience of 1000 runs out about 1.5 seconds before the first copy goes on.
        const char* what;
        int stallMs, patienceMs;
        Claim claim;
    } cases[] = {
        {"goes on within the patience", 2500, 30000, Claim::Answered},
        {"stays silent past it", 2500, 1000, Claim::NotAnswering},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // claim() blocks, so it needs a thread of its own. Holding `c` by reference works because
        // the result is collected within the same round of the loop.
        auto later = std::async(std::launch::async, [&c] {
            gui::SingleInstance copy(".", c.patienceMs);
            return copy.claim({});
        });
        QThread::msleep(static_cast<unsigned long>(c.stallMs));
        // Calling get() at once would block this thread, and the first copy could then answer
        // nobody.
        while (later.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_EQ(later.get(), c.claim);

        // Waiting took nothing from the first copy: it still answers.
        auto next = std::async(std::launch::async, [] { return gui::SingleInstance(".").claim({}); });
        while (next.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_EQ(next.get(), Claim::Answered);
    }
    // Three claims are answered: both in the first case and the follow-up in the second. The one
    // that gave up may still be counted if its request is read late, hence "at least".
    EXPECT_GE(broughtForward, 3);
}

// A bind mount of the folder, undone when the test ends (before the folder goes).
class BindMount {
public:
    BindMount(const fs::path& folder, const fs::path& at) : m_at(at) {
        fs::create_directories(at);
        if (::geteuid() != 0) return;
        // Without root, or when mount fails, m_mounted stays false; the test asks mounted() and
        // the destructor leaves the path alone.
        m_mounted = tooltest::runProcess({"mount", "--bind", folder.string(), at.string()}).exitCode == 0;
    }
    ~BindMount() {
        if (m_mounted) tooltest::runProcess({"umount", m_at.string()});
    }
    // A copy would unmount the same path twice.
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return m_mounted; }

private:
    fs::path m_at;
    bool m_mounted = false;
};

TEST_F(AppTest, EveryPathToTheFolderReachesTheSameCopy) {
    makeCustomers({{"Adams", ""}});
    const fs::path folder = fs::current_path() / "data";
    fs::create_directories(folder);
    // The tables move one level down so that "link", "other" and "mount" can lie beside the data
    // folder. "data" is itself an entry here and is passed over as a directory.
    for (const auto& entry : fs::directory_iterator(fs::current_path())) {
        if (entry.is_regular_file()) fs::rename(entry.path(), folder / entry.path().filename());
    }
    fs::create_directory_symlink(folder, fs::current_path() / "link");
    fs::create_directories(fs::current_path() / "other");
    BindMount bind(folder, fs::current_path() / "mount");

    const std::string key = gui::SingleInstance::keyFor(folder.string());
    EXPECT_NE(gui::SingleInstance::keyFor(file("other")), key) << "another folder, another copy";

    gui::SingleInstance first(folder.string());
    int broughtForward = 0;
    // This process claims the folder but opens no table in it, so an index found there at the end
    // could only come from a second copy.
    ASSERT_EQ(first.claim([&] { ++broughtForward; }), Claim::Serving);
    const struct {
        const char* what;
        fs::path path;
        bool needsRoot;
    } paths[] = {
        {"a symbolic link", fs::current_path() / "link", false},
        {"a path through another folder", fs::current_path() / "other" / ".." / "data", false},
        {"a bind mount", fs::current_path() / "mount", true},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.what);
        // GTEST_SKIP would leave the whole test, with the checks after the loop, so one path is
        // passed over by hand.
        if (p.needsRoot && !bind.mounted()) {
            std::cout << "[  SKIPPED ] " << p.what << ": mounting needs root\n";
            continue;
        }
        EXPECT_EQ(gui::SingleInstance::keyFor(p.path.string()), key);
        // Counted from here for each path, so a skipped one doesn't upset the sum.
        const int before = broughtForward;
        Copy second(p.path);
        // endsWithin() also runs this thread's events, which `first` needs to answer. A copy that
        // failed to find it would open its own window and run until the limit.
        ASSERT_TRUE(second.endsWithin(20000)) << "a second copy ran on the same folder";
        EXPECT_EQ(second.exitCode(), 0) << second.err();
        EXPECT_EQ(broughtForward, before + 1);
    }
    EXPECT_FALSE(fs::exists(folder / "customers.ntx")) << "no second copy opened a table";
    EXPECT_FALSE(fs::exists(folder / "ErrorLog.Htm"));
}

}  // namespace
