#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace gui {

// One running copy per data folder. The first copy listens on a local socket named after the
// folder; a later copy started on the same folder asks it to come to the front and ends.
class SingleInstance {
public:
    // `folder` is the data folder, made canonical by the caller.
    explicit SingleInstance(const std::string& folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when another copy serves this folder and took the request to come forward.
    bool askRunningCopy();
    // Serves the folder from now on; `toFront` runs when a later copy asks.
    void serve(std::function<void()> toFront);

    // The socket name for a folder (also for tests).
    static std::string keyFor(const std::string& folder);

private:
    std::string m_key;
    std::unique_ptr<QLocalServer> m_server;
};

}  // namespace gui
