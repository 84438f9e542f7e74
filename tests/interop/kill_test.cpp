// A writer killed at random moments never costs a record it reported done,
// leaves a table that opens and checks clean, and an index that is either
// right or known to be stale; the program's start always leaves a sound one.
//
// A forked child appends, renames (a key change), deletes and packs through
// the work area, with the name index open as the program keeps it, and
// reports on a pipe when it has opened table and index ("S"), and before
// ("B ...") and after ("C ...") each step. It opens the index the last child
// left (DBSETINDEX: kept when sound, made anew when stale), so an index lives
// through many runs. The parent kills it with SIGKILL at a random moment after
// "S" (or while it is still opening, now and then) and then checks:
//   - "orrindel-db check" passes on the table;
//   - every completed step is in the table; the one step begun but not
//     completed may have happened or not;
//   - "orrindel-db check" with the index passes, or says it is stale, and
//     then no walk answers from it;
//   - the program's start (open the table, keep or build the name index,
//     open both again), run on a copy of the files, leaves table and index
//     agreeing, and has kept the index exactly when check found it sound.
// The checks run check's own code in this process; the tool itself runs
// every tenth round. The files live in memory (/dev/shm) where there is one:
// a kill loses nothing the page cache holds, so waiting for the disk would
// only make the writer slower and the test longer.
//
// An import and a removal are killed below as well. The three stay in one
// file: they share the table's model, the kill, and the program's start that
// every round ends with.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "table/dbf.h"
#include "table/ntx.h"
#include "table/table_error.h"
#include "table/text.h"
#include "table/work_area.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/tools/run_process.h"
#include "tests/tools/tool_check.h"

namespace {

// What "orrindel-db check" says: "ok" or its one-line message.
using tooltest::checkResult;

// Under AddressSanitizer every fork costs a few times more; half the kills
// still reach every kind of step many times.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kKills = 150;
#else
constexpr int kKills = 300;
#endif

struct Rec {
    std::string name;  // trailing blanks dropped
    double num = 0;    // 0 for a blank field
    std::string note;
    bool deleted = false;
    bool operator==(const Rec&) const = default;
};

std::vector<Rec> readTable(const std::string& path) {
    auto dbf = table::Dbf::open(path);
    std::vector<Rec> out;
    std::string record;
    for (uint32_t r = 1; r <= dbf->recordCount(); ++r) {
        dbf->readRecord(r, record);
        Rec rec;
        rec.name = std::get<std::string>(dbf->fieldValue(record, 0));
        rec.name.erase(rec.name.find_last_not_of(' ') + 1);
        const table::Field& num = dbf->fields()[1];
        if (record.substr(num.offset, num.width).find_first_not_of(' ') != std::string::npos) {
            rec.num = std::get<double>(dbf->fieldValue(record, 1));
        }
        rec.note = std::get<std::string>(dbf->fieldValue(record, 2));
        rec.deleted = dbf->isDeleted(record);
        out.push_back(rec);
    }
    return out;
}

void say(int fd, const std::string& line) {
    std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) _exit(4);
}

// What a child said on its pipe before the kill, and how it ended.
struct KilledChild {
    std::string output;
    int status = 0;        // as waitpid() gives it
    bool started = false;  // it said "S": its files are open
};

// Forks `child`, which reports on the pipe end it is given and runs until
// killed, and reads what it says while it works, so a full pipe never stalls
// it. The SIGKILL comes `delay` after the child said "S", however long that
// took (30 s at most); with `early`, `delay` after the fork, whatever it said.
KilledChild killAfter(const std::function<void(int)>& child, std::chrono::microseconds delay,
                      bool early) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        child(fds[1]);
        _exit(5);
    }
    close(fds[1]);
    KilledChild killed;
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + (early ? delay : std::chrono::seconds(30));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        killed.output.append(buffer, static_cast<std::size_t>(got));
        if (!killed.started && killed.output.find("S\n") != std::string::npos) {
            killed.started = true;
            if (!early) deadline = std::chrono::steady_clock::now() + delay;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, &killed.status, 0);
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
        killed.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    return killed;
}

// A killed child's lock on a file it had mapped can outlive waitpid: the
// last reference to the file may go with its memory map, which the kernel
// can let go of after the child is reaped (say while something reads its
// /proc entry). The next open would then see the file in use; wait for
// the lock to go, as a user starting the program again a moment later does.
void awaitUnlocked(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

// The start of the program, on the table layer: open the customer table,
// keep the name index when it is sound or write it anew, open the table
// with it.
void startProgram(const std::string& dbf, const std::string& ntx) {
    table::WorkArea area;
    area.DBUSEAREA(dbf);
    area.DBCREATEINDEX(ntx, "Name");
    area.DBUSEAREA(dbf);
    area.DBSETINDEX(ntx);
    area.DBCLOSEAREA();
}

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The child: runs until killed. `seq` numbers its appends on from the parent's.
[[noreturn]] void writer(const std::string& dbf, const std::string& ntx, unsigned seed, long seq,
                         int fd) {
    try {
        std::mt19937 rng(seed);
        table::WorkArea area;
        area.DBUSEAREA(dbf);
        area.DBSETINDEX(ntx);
        say(fd, "S");
        for (;;) {
            unsigned op = rng() % 20;
            uint32_t count = area.LASTREC();
            if (op < 9 || count == 0) {
                ++seq;
                say(fd, "B A " + std::to_string(seq));
                area.DBAPPEND();
                area.put("NAME", "R" + std::to_string(seq));
                area.put("NUM", static_cast<double>(seq));
                area.put("NOTE", "note " + std::to_string(seq));
                area.flush();
                say(fd, "C A " + std::to_string(seq));
            } else if (op < 18) {
                // A new name moves the record in the index.
                uint32_t r = 1 + rng() % count;
                long value = 1'000'000 + static_cast<long>(rng() % 1'000'000);
                std::string step = std::to_string(r) + " " + std::to_string(value);
                say(fd, "B W " + step);
                area.DBGOTO(r);
                area.put("NAME", "W" + std::to_string(value));
                area.put("NUM", static_cast<double>(value));
                area.put("NOTE", "w " + std::to_string(value));
                area.flush();
                say(fd, "C W " + step);
            } else {
                uint32_t r = 1 + rng() % count;
                say(fd, "B P " + std::to_string(r));
                area.DBGOTO(r);
                area.DBDELETE();
                area.DBPACK();
                say(fd, "C P " + std::to_string(r));
            }
            // Walk a little, as the customer list does between the steps.
            area.DBGOTOP();
            for (int i = 0; i < 5 && !area.eof(); ++i) area.DBSKIP(1);
        }
    } catch (const std::exception& error) {
        say(fd, std::string("E ") + error.what());
        _exit(3);
    }
}

struct Step {
    char kind = 0;  // 'A', 'W', 'P'
    long a = 0, b = 0;
};

Step parseStep(const std::string& rest) {
    Step s;
    std::istringstream in(rest);
    in >> s.kind >> s.a >> s.b;
    return s;
}

void applyStep(std::vector<Rec>& model, const Step& s) {
    switch (s.kind) {
        case 'A':
            model.push_back({"R" + std::to_string(s.a), static_cast<double>(s.a),
                             "note " + std::to_string(s.a), false});
            break;
        case 'W': {
            Rec& rec = model[static_cast<std::size_t>(s.a - 1)];
            rec.name = "W" + std::to_string(s.b);
            rec.num = static_cast<double>(s.b);
            rec.note = "w " + std::to_string(s.b);
            break;
        }
        case 'P': {
            model[static_cast<std::size_t>(s.a - 1)].deleted = true;
            std::erase_if(model, [](const Rec& r) { return r.deleted; });
            break;
        }
    }
}

// Whether `actual` is a state the step `pending`, begun on `model`, can leave.
bool acceptable(const std::vector<Rec>& model, const std::optional<Step>& pending,
                const std::vector<Rec>& actual, std::string& why) {
    if (actual == model) return true;
    if (!pending) {
        why = "table differs from every completed step";
        return false;
    }
    const Step& s = *pending;
    if (s.kind == 'A') {
        // The new record, blank or with its fields.
        if (actual.size() != model.size() + 1 ||
            !std::equal(model.begin(), model.end(), actual.begin())) {
            why = "append in progress changed other records";
            return false;
        }
        const Rec& added = actual.back();
        std::string n = std::to_string(s.a);
        bool ok = !added.deleted && (added.name.empty() || added.name == "R" + n) &&
                  (added.num == 0 || added.num == static_cast<double>(s.a)) &&
                  (added.note.empty() || added.note == "note " + n);
        if (!ok) why = "half-appended record holds foreign values";
        return ok;
    }
    if (s.kind == 'W') {
        std::vector<Rec> written = model;
        applyStep(written, s);
        if (actual == written) return true;
        why = "a write in progress left neither the old nor the new record";
        return false;
    }
    // A pack: the record only marked, or gone with the gap closed.
    std::vector<Rec> marked = model;
    marked[static_cast<std::size_t>(s.a - 1)].deleted = true;
    std::vector<Rec> packed = marked;
    std::erase_if(packed, [](const Rec& r) { return r.deleted; });
    if (actual == marked || actual == packed) return true;
    why = "pack in progress left neither the old nor the packed table";
    return false;
}

// The record a step was writing when the kill came, cut where the write
// crossed a page boundary: the kernel stops a write into the page cache
// between two pages when the process is being killed, so its bytes before
// the boundary are new, those after it old, and the field that spans it may
// be neither (and fail to read). Nothing can make an in-place record update of
// a DBF file whole against that (nor against a power cut); what the program
// promises is the steps that completed. When the table shows exactly such a
// record and nothing else changed, the record is put back as it was before the
// step, as a user would mend it, and true is returned.
bool tornAtAPageBoundary(const std::string& path, const std::vector<Rec>& model,
                         const std::optional<Step>& pending) {
    if (!pending || pending->kind == 'P') return false;
    auto dbf = table::Dbf::open(path);
    const bool append = pending->kind == 'A';
    if (dbf->recordCount() != model.size() + (append ? 1 : 0)) return false;
    const uint32_t recno = append ? dbf->recordCount() : static_cast<uint32_t>(pending->a);
    std::vector<Rec> before = model;
    if (append) before.push_back({});
    std::vector<Rec> after = model;
    applyStep(after, *pending);
    std::string record;
    auto fieldOf = [&](std::size_t i) -> std::optional<Rec> {
        Rec rec;
        try {
            const table::Value value = dbf->fieldValue(record, i);
            if (i == 0) rec.name = table::text::rtrim(std::get<std::string>(value));
            if (i == 1) {
                const table::Field& num = dbf->fields()[1];
                const bool blank = record.substr(num.offset, num.width).find_first_not_of(' ') ==
                                   std::string::npos;
                rec.num = blank ? 0 : std::get<double>(value);
            }
            if (i == 2) rec.note = std::get<std::string>(value);
        } catch (const table::TableError&) {
            return std::nullopt;
        }
        return rec;
    };
    auto sameField = [](std::size_t i, const Rec& a, const Rec& b) {
        return i == 0 ? a.name == b.name : i == 1 ? a.num == b.num : a.note == b.note;
    };
    for (uint32_t r = 1; r <= dbf->recordCount(); ++r) {
        dbf->readRecord(r, record);
        if (dbf->isDeleted(record)) return false;
        const uint64_t start = dbf->headerLength() + uint64_t{r - 1} * dbf->recordLength();
        const uint64_t boundary = (start / 4096 + 1) * 4096;
        if (r == recno && boundary >= start + dbf->recordLength()) return false;
        for (std::size_t i = 0; i < 3; ++i) {
            const table::Field& field = dbf->fields()[i];
            const uint64_t begin = start + field.offset;
            const uint64_t end = begin + field.width;
            const std::optional<Rec> value = fieldOf(i);
            if (r != recno) {
                if (!value || !sameField(i, *value, before[r - 1])) return false;
            } else if (end <= boundary) {
                if (!value || !sameField(i, *value, after[r - 1])) return false;
            } else if (begin >= boundary) {
                if (!value || !sameField(i, *value, before[r - 1])) return false;
            }
        }
    }
    // Mend the record: as it was before the step.
    std::string mended = dbf->blankRecord();
    if (!append) {
        const Rec& old = before[recno - 1];
        dbf->setFieldValue(mended, 0, old.name);
        dbf->setFieldValue(mended, 1, old.num);
        dbf->setFieldValue(mended, 2, old.note);
    }
    dbf->writeRecord(recno, mended);
    return true;
}

std::vector<std::string> filesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(KillTest, KilledWriterKeepsEveryCompletedStepAndNoIndexAnswersWrongly) {
    fixtures::TempDir dir(fixtures::inMemoryBase());
    fixtures::TempDir side(fixtures::inMemoryBase());
    const std::filesystem::path data = dir.path() / "data";
    std::filesystem::create_directory(data);
    const std::string dbf = (data / "customers.dbf").string();
    const std::string ntx = (data / "customers.ntx").string();
    table::Dbf::create(dbf, {{"NAME", table::FieldType::Character, 10, 0},
                             {"NUM", table::FieldType::Numeric, 10, 0},
                             {"NOTE", table::FieldType::Memo, 10, 0}});
    startProgram(dbf, ntx);
    std::mt19937 rng(4711);
    std::vector<Rec> model;
    long seq = 0;
    int completedSteps = 0, pendingSteps = 0, staleIndexes = 0, soundIndexes = 0,
        tornRecords = 0, keptIndexes = 0;
    std::size_t leftoversSwept = 0;

    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The kill comes at a random moment after the child opened its files;
        // one round in ten it may come before.
        const auto delay = std::chrono::microseconds(rng() % 30'000);
        const bool early = rng() % 10 == 0;
        const KilledChild killed = killAfter(
            [&](int fd) { writer(dbf, ntx, 1000u + static_cast<unsigned>(round), seq, fd); },
            delay, early);
        awaitUnlocked(ntx);
        const std::string& output = killed.output;
        ASSERT_TRUE(WIFSIGNALED(killed.status)) << "the writer stopped on its own: " << output;
        ASSERT_TRUE(early || killed.started) << "the writer did not open its files: " << output;

        std::optional<Step> pending;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line[0] == 'E') FAIL() << "writer failed: " << line;
            if (line.size() < 2) continue;
            Step step = parseStep(line.substr(2));
            if (line[0] == 'B') {
                pending = step;
            } else if (line[0] == 'C') {
                applyStep(model, step);
                if (step.kind == 'A') seq = step.a;
                pending.reset();
                ++completedSteps;
            }
        }
        if (pending && pending->kind == 'A') seq = pending->a;
        pendingSteps += pending.has_value();

        const bool asTool = round % 10 == 0;
        // The table.
        const std::string tableCheck = checkResult(dbf, std::nullopt, asTool);
        std::vector<Rec> actual;
        std::string why = tableCheck;
        bool fine = tableCheck == "ok";
        if (fine) {
            actual = readTable(dbf);
            fine = acceptable(model, pending, actual, why);
        }
        if (!fine) {
            ASSERT_TRUE(tornAtAPageBoundary(dbf, model, pending))
                << why << " (" << model.size() << " records expected, " << actual.size()
                << " found)";
            ++tornRecords;
            ASSERT_EQ(checkResult(dbf, std::nullopt, false), "ok");
            actual = readTable(dbf);
            ASSERT_TRUE(acceptable(model, pending, actual, why)) << why;
        }
        // The table as it stands is where the next writer starts.
        model = actual;

        // The index as the kill left it: right, or known to be stale.
        const std::string indexCheck = checkResult(dbf, ntx, asTool);
        if (indexCheck == "ok") {
            ++soundIndexes;
        } else {
            ASSERT_NE(indexCheck.find("the index is stale"), std::string::npos) << indexCheck;
            auto index = table::Ntx::open(ntx);
            ASSERT_TRUE(index->stale());
            EXPECT_THROW(index->first(), table::TableError);
            EXPECT_THROW(index->seek("R"), table::TableError);
            ++staleIndexes;
        }

        // The program's start, on a copy, leaves the two agreeing.
        for (const auto& entry : std::filesystem::directory_iterator(side.path())) {
            std::filesystem::remove(entry.path());
        }
        for (const char* name : {"customers.dbf", "customers.dbt", "customers.ntx"}) {
            std::filesystem::copy_file(data / name, side.path() / name);
        }
        const std::string sideDbf = side.file("customers.dbf");
        const std::string sideNtx = side.file("customers.ntx");
        const std::string leftIndex = fixtures::readFile(sideNtx);
        const ino_t leftInode = inodeOf(sideNtx);
        startProgram(sideDbf, sideNtx);
        ASSERT_EQ(checkResult(sideDbf, sideNtx, asTool), "ok");
        // The start keeps the index exactly when it was sound and agreed
        // with the table; a stale one it replaces.
        const bool kept = inodeOf(sideNtx) == leftInode && fixtures::readFile(sideNtx) == leftIndex;
        EXPECT_EQ(kept, indexCheck == "ok") << indexCheck;
        keptIndexes += kept;

        // What the kill left beside the files (a pack's table, an index
        // build) goes at the next open of table and index, as the program
        // opens them.
        const std::size_t leftBehind = filesIn(data).size() - 3;
        {
            table::WorkArea area;
            area.DBUSEAREA(dbf);
            area.DBSETINDEX(ntx);
        }
        ASSERT_EQ(filesIn(data),
                  (std::vector<std::string>{"customers.dbf", "customers.dbt", "customers.ntx"}));
        leftoversSwept += leftBehind;

        if (std::any_of(model.begin(), model.end(), [](const Rec& r) { return r.deleted; })) {
            // A pack cut short leaves a marked record; finish it as the program would.
            table::WorkArea area;
            area.DBUSEAREA(dbf);
            area.DBSETINDEX(ntx);
            area.DBPACK();
            area.DBCLOSEAREA();
            model = readTable(dbf);
        }
    }
    // The program's start in the folder itself leaves nothing but the three files.
    startProgram(dbf, ntx);
    EXPECT_EQ(checkResult(dbf, ntx, true), "ok");
    EXPECT_EQ(filesIn(data),
              (std::vector<std::string>{"customers.dbf", "customers.dbt", "customers.ntx"}));
    EXPECT_EQ(readTable(dbf), model);

    EXPECT_GT(completedSteps, kKills) << "the writer hardly ran; the test proves little";
    EXPECT_GT(pendingSteps, kKills / 3) << "few kills landed inside a step";
    EXPECT_GT(staleIndexes, kKills / 10);
    EXPECT_GT(soundIndexes, kKills / 10);
    std::printf(
        "kill test: %d kills, %d completed steps, %d cut short (%d torn at a page boundary), "
        "index stale after %d kills and sound after %d (kept by the start %d times), "
        "%zu records at the end, %zu leftovers swept\n",
        kKills, completedSteps, pendingSteps, tornRecords, staleIndexes, soundIndexes,
        keptIndexes, model.size(), leftoversSwept);
}

// An import killed at any moment leaves the customer table as it was or with
// every row, and whatever its copy left beside it (the copy's table and memo
// file, an index build) goes at the program's next start there.
TEST(KillTest, AnImportCutShortLeavesNothingThatStays) {
    fixtures::TempDir dir(fixtures::inMemoryBase());
    ASSERT_EQ(tooltest::runTool({"init", dir.path().string()}).exitCode, 0);
    const std::string dbf = dir.file("customers.dbf");
    const std::string csv = dir.file("rows.csv");
    constexpr uint32_t kRows = 1500;
    {
        std::string text = "NAME,PHONE1,MEMO\r\n";
        for (uint32_t i = 0; i < kRows; ++i) {
            text += "Row " + std::to_string(i) + ",555 " + std::to_string(i) + ",memo " +
                    std::to_string(i) + "\r\n";
        }
        fixtures::writeFile(csv, text);
    }
    std::vector<char*> argv;
    const std::string tool = tooltest::toolPath();
    const std::string import = "import";
    for (const std::string* arg : {&tool, &import, &dbf, &csv}) {
        argv.push_back(const_cast<char*>(arg->c_str()));
    }
    argv.push_back(nullptr);
    // How long a whole import takes here, so the kills land inside it.
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(tooltest::runTool({"import", dbf, csv}).exitCode, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - begun)
                           .count();
    const std::vector<std::string> tables = filesIn(dir.path());
    uint32_t rows = kRows;
    std::mt19937 rng(815);
    std::size_t leftovers = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 1);
            dup2(devNull, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (whole + 1)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
        }
        leftovers += filesIn(dir.path()).size() - tables.size();
        // The program's start: the table, then its name index kept or built.
        startProgram(dbf, dir.file("customers.ntx"));
        EXPECT_EQ(filesIn(dir.path()), tables);
        const uint32_t now = table::Dbf::open(dbf)->recordCount();
        ASSERT_TRUE(now == rows || now == rows + kRows) << now << " rows, " << rows << " before";
        rows = now;
        ASSERT_EQ(checkResult(dbf, dir.file("customers.ntx"), false), "ok");
    }
    std::printf("import kill test: 40 kills, %zu leftovers swept, %u rows at the end\n", leftovers,
                rows);
}

// "Remove client" killed at any moment leaves the customer either as it was
// or gone, never marked deleted: a later removal of anyone else, here or in
// another program, has no mark of ours to act on. Records another program
// marked deleted go to packed.dbf with the removal that drops them; a kill
// may leave them in both files, never in neither.
struct Named {
    std::string name;
    bool marked = false;
    bool operator==(const Named&) const = default;
};

std::vector<Named> namesIn(const std::string& path) {
    std::vector<Named> out;
    if (!std::filesystem::exists(path)) return out;
    for (const Rec& rec : readTable(path)) out.push_back({rec.name, rec.deleted});
    return out;
}

// The child: removes visible customers at random until killed.
[[noreturn]] void remover(const std::string& dbf, const std::string& ntx, unsigned seed, int fd) {
    try {
        std::mt19937 rng(seed);
        table::WorkArea area;
        area.hideDeleted(true);
        area.DBUSEAREA(dbf);
        area.DBSETINDEX(ntx);
        say(fd, "S");
        for (;;) {
            area.DBGOTO(1 + rng() % std::max<uint32_t>(1, area.LASTREC()));
            if (area.eof() || area.deleted()) continue;
            const std::string name = table::text::rtrim(area.getText("NAME"));
            say(fd, "B " + name);
            area.removeRecord(area.RECNO(), "packed.dbf");
            say(fd, "C " + name);
        }
    } catch (const std::exception& error) {
        say(fd, std::string("E ") + error.what());
        _exit(3);
    }
}

TEST(KillTest, AKilledRemoveLeavesTheCustomerOrNothingAndNeverAMark) {
    fixtures::TempDir dir(fixtures::inMemoryBase());
    const std::string dbf = dir.file("customers.dbf");
    const std::string ntx = dir.file("customers.ntx");
    const std::string kept = dir.file("packed.dbf");
    table::Dbf::create(dbf, {{"NAME", table::FieldType::Character, 10, 0},
                             {"NUM", table::FieldType::Numeric, 10, 0},
                             {"NOTE", table::FieldType::Memo, 10, 0}});
    std::vector<std::string> othersMarked;
    long seq = 0;
    // Customers, every seventh of them marked deleted by another program.
    const auto refill = [&](int count) {
        table::WorkArea area;
        area.DBUSEAREA(dbf);
        for (int i = 0; i < count; ++i) {
            area.DBAPPEND();
            const std::string name = "R" + std::to_string(++seq);
            area.put("NAME", name);
            area.put("NOTE", "note " + name);
            if (seq % 7 == 0) {
                area.DBDELETE();
                othersMarked.push_back(name);
            }
        }
        area.DBCLOSEAREA();
        startProgram(dbf, ntx);
    };
    refill(60);
    std::mt19937 rng(4712);
    int completed = 0, cutShort = 0;
    const int kills = kKills / 3;
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<Named> before = namesIn(dbf);
        const KilledChild killed = killAfter(
            [&](int fd) { remover(dbf, ntx, 2000u + static_cast<unsigned>(round), fd); },
            std::chrono::microseconds(rng() % 30'000), false);
        awaitUnlocked(ntx);
        const std::string& output = killed.output;
        ASSERT_TRUE(WIFSIGNALED(killed.status)) << output;

        // The customers as the completed removals left them; the one begun may be gone.
        std::vector<Named> expected = before;
        std::optional<std::string> pending;
        bool removedOne = false;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            ASSERT_NE(line[0], 'E') << line;
            if (line.size() < 2) continue;
            const std::string name = line.substr(2);
            if (line[0] == 'B') pending = name;
            if (line[0] != 'C') continue;
            pending.reset();
            ++completed;
            removedOne = true;
            std::erase_if(expected, [&](const Named& n) { return n.name == name; });
        }
        // A completed removal also moved every mark it met.
        if (removedOne) std::erase_if(expected, [](const Named& n) { return n.marked; });
        cutShort += pending.has_value();

        ASSERT_EQ(checkResult(dbf, std::nullopt, false), "ok");
        const std::vector<Named> actual = namesIn(dbf);
        for (const Named& n : actual) {
            EXPECT_TRUE(!n.marked || std::find(othersMarked.begin(), othersMarked.end(), n.name) !=
                                         othersMarked.end())
                << n.name << " was left marked by a removal";
        }
        std::vector<Named> shown, shownExpected;
        for (const Named& n : actual) {
            if (!n.marked) shown.push_back(n);
        }
        for (const Named& n : expected) {
            if (!n.marked) shownExpected.push_back(n);
        }
        std::vector<Named> withoutPending = shownExpected;
        if (pending) {
            std::erase_if(withoutPending, [&](const Named& n) { return n.name == *pending; });
        }
        EXPECT_TRUE(shown == shownExpected || shown == withoutPending)
            << "the customers differ from every state a removal can leave";
        // Nothing another program marked is gone: it is in the table or kept.
        const std::vector<Named> keptNames = namesIn(kept);
        for (const Named& n : keptNames) {
            EXPECT_TRUE(n.marked && std::find(othersMarked.begin(), othersMarked.end(), n.name) !=
                                        othersMarked.end())
                << n.name << " reached packed.dbf";
        }
        for (const Named& n : before) {
            if (!n.marked) continue;
            const auto here = [&](const std::vector<Named>& v) {
                return std::find(v.begin(), v.end(), n) != v.end();
            };
            EXPECT_TRUE(here(actual) || here(keptNames)) << n.name << " was lost";
        }
        const std::string indexCheck = checkResult(dbf, ntx, false);
        EXPECT_TRUE(indexCheck == "ok" || indexCheck.find("the index is stale") != std::string::npos)
            << indexCheck;
        startProgram(dbf, ntx);
        if (shown.size() < 20) refill(40);
    }
    EXPECT_GT(completed, kills) << "the remover hardly ran";
    EXPECT_GT(cutShort, kills / 3) << "few kills landed inside a removal";
    std::printf("kill test (removal): %d kills, %d removals completed, %d cut short\n", kills,
                completed, cutShort);
}

}  // namespace
