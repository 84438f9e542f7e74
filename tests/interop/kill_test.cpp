// A writer killed at random moments never costs a record it reported done,
// and leaves a table that opens and checks clean.
//
// A forked child appends, writes fields and packs through the work area (with
// the name index open, as the program keeps it) and reports on a pipe before
// ("B ...") and after ("C ...") each step. The parent kills it with SIGKILL,
// then checks every completed step against the table; the one step begun but
// not completed may have happened or not.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/work_area.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/tools/run_process.h"

namespace {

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

// The child: runs until killed. `seq` numbers its appends on from the parent's.
[[noreturn]] void writer(const std::string& dbf, const std::string& ntx, unsigned seed,
                         long seq, int fd) {
    try {
        std::mt19937 rng(seed);
        table::WorkArea area;
        area.DBUSEAREA(dbf);
        area.DBCREATEINDEX(ntx, "NAME");
        for (;;) {
            unsigned op = rng() % 20;
            uint32_t count = area.LASTREC();
            if (op < 12 || count == 0) {
                ++seq;
                say(fd, "B A " + std::to_string(seq));
                area.DBAPPEND();
                area.put("NAME", "R" + std::to_string(seq));
                area.put("NUM", static_cast<double>(seq));
                area.put("NOTE", "note " + std::to_string(seq));
                area.flush();
                say(fd, "C A " + std::to_string(seq));
            } else if (op < 19) {
                uint32_t r = 1 + rng() % count;
                long value = 1'000'000 + static_cast<long>(rng() % 1'000'000);
                std::string step = std::to_string(r) + " " + std::to_string(value);
                say(fd, "B W " + step);
                area.DBGOTO(r);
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
        case 'W':
            model[static_cast<std::size_t>(s.a - 1)].num = static_cast<double>(s.b);
            model[static_cast<std::size_t>(s.a - 1)].note = "w " + std::to_string(s.b);
            break;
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
        // The new record, blank or with some of its fields.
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
        if (actual.size() != model.size()) {
            why = "write in progress changed the record count";
            return false;
        }
        for (std::size_t i = 0; i < model.size(); ++i) {
            if (actual[i] == model[i]) continue;
            const Rec& old = model[i];
            const Rec& now = actual[i];
            bool ok = static_cast<long>(i + 1) == s.a && now.name == old.name &&
                      now.deleted == old.deleted &&
                      (now.num == old.num || now.num == static_cast<double>(s.b)) &&
                      (now.note == old.note || now.note == "w " + std::to_string(s.b));
            if (!ok) {
                why = "record " + std::to_string(i + 1) + " changed by a write to another";
                return false;
            }
        }
        return true;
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

TEST(KillTest, KilledWriterKeepsEveryCompletedStep) {
    fixtures::TempDir dir;
    const std::string dbf = dir.file("kill.dbf");
    const std::string ntx = dir.file("kill.ntx");
    table::Dbf::create(dbf, {{"NAME", table::FieldType::Character, 10, 0},
                             {"NUM", table::FieldType::Numeric, 10, 0},
                             {"NOTE", table::FieldType::Memo, 10, 0}});
    std::mt19937 rng(4711);
    std::vector<Rec> model;
    long seq = 0;
    int completedSteps = 0;
    int pendingSteps = 0;

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            writer(dbf, ntx, 1000u + static_cast<unsigned>(round), seq, fds[1]);
        }
        close(fds[1]);

        // Read while the child works, so a full pipe never stalls it.
        std::string output;
        char buffer[4096];
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(40 + rng() % 300);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) > 0) {
                ssize_t got = read(fds[0], buffer, sizeof buffer);
                if (got <= 0) break;
                output.append(buffer, static_cast<std::size_t>(got));
            }
        }
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
            output.append(buffer, static_cast<std::size_t>(got));
        }
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << output;

        std::optional<Step> pending;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.size() < 2) continue;
            if (line[0] == 'E') FAIL() << "writer failed: " << line;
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

        auto check = tooltest::runTool({"check", dbf});
        ASSERT_EQ(check.out, "ok\n") << check.err;
        std::vector<Rec> actual = readTable(dbf);
        std::string why;
        ASSERT_TRUE(acceptable(model, pending, actual, why))
            << why << " (" << model.size() << " records expected, " << actual.size()
            << " found)";
        // The table as it stands is where the next writer starts.
        model = actual;
        if (std::any_of(model.begin(), model.end(), [](const Rec& r) { return r.deleted; })) {
            // A pack cut short leaves a marked record; finish it as the program would.
            table::WorkArea area;
            area.DBUSEAREA(dbf);
            area.DBPACK();
            area.DBCLOSEAREA();
            model = readTable(dbf);
        }
    }
    EXPECT_GT(completedSteps, 50) << "the writer hardly ran; the test proves little";
    std::printf("kill test: %d completed steps, %d cut short, %zu records at the end\n",
                completedSteps, pendingSteps, model.size());
}

}  // namespace
