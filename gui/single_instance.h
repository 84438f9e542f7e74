#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace gui {

// One running copy per data folder. The first copy listens on a local socket named after
// the folder; a later copy started on the same folder asks it to come to the front and ends.
//
// The folder is known by its device and inode, so every path that reaches it (a symbolic
// link, a bind mount) names the same socket. A copy that listens is alive: a later copy
// never takes its name, and when the copy is slow to answer (stopped, swapping, busy in a
// long step) the later one waits for it.
class SingleInstance {
public:
    enum class Claim {
        Answered,      // a running copy came forward; this one ends
        NotAnswering,  // a copy holds the folder but did not answer within the patience
        Serving,       // no copy ran: this one serves the folder from now on
        Unguarded,     // the name could not be taken (a foreign owner): runs on its own
    };

    // `patienceMs`: how long a later copy waits for a copy that does not answer.
    explicit SingleInstance(const std::string& folder, int patienceMs = kPatienceMs);
    // One running copy per data source other than a folder (a database): the
    // source as `identity` names it, the same text for every way to reach it.
    struct Source {
        std::string identity;
    };
    explicit SingleInstance(const Source& source, int patienceMs = kPatienceMs);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Asks a running copy to come forward, or else serves the folder: `toFront` runs
    // whenever a later copy asks.
    Claim claim(std::function<void()> toFront);

    // The socket name for a folder: the same for every path to it (also for tests).
    static std::string keyFor(const std::string& folder);
    static std::string keyFor(const Source& source);

    static constexpr int kPatienceMs = 30000;

private:
    enum class Reply { Answered, Nobody, Silent };
    Reply askOnce() const;
    bool listen(const std::function<void()>& toFront);

    std::string m_key;
    int m_patienceMs;
    std::unique_ptr<QLocalServer> m_server;
};

}  // namespace gui
