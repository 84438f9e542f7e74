#include "gui/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>

namespace gui {
namespace {

constexpr int kWaitMs = 1000;
// How often a waiting copy looks again whether the one it waits for is still there.
constexpr int kStepMs = 250;
const QByteArray kToFront = "front\n";
const QByteArray kDone = "ok\n";

#ifdef __linux__
// Linux's abstract names live exactly as long as the socket that holds them: a copy that
// was killed leaves nothing behind, so no copy ever removes a name, and one that holds it
// is alive, however long it takes to answer.
constexpr bool kAbstract = true;
#else
constexpr bool kAbstract = false;
#endif

QLocalServer::SocketOptions serverOptions() {
    return kAbstract ? QLocalServer::AbstractNamespaceOption : QLocalServer::UserAccessOption;
}

QLocalSocket::SocketOptions socketOptions() {
    return kAbstract ? QLocalSocket::AbstractNamespaceOption : QLocalSocket::NoOptions;
}

// An abstract name has no file permissions: anyone on the machine may connect to it, or
// hold it. Each end checks that the other runs as the same user.
bool sameUser(qintptr descriptor) {
#ifdef __linux__
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return false;
    }
    return peer.uid == ::getuid();
#else
    (void)descriptor;
    return true;
#endif
}

// A socket file that nothing listens on (left by a copy that was killed, where names are
// files). A copy that listens but does not answer is not this: its file stays.
bool nothingListens(const QString& key) {
    QLocalSocket socket;
    socket.setSocketOptions(socketOptions());
    socket.connectToServer(key);
    if (socket.waitForConnected(kWaitMs)) return false;
    return socket.error() == QLocalSocket::ConnectionRefusedError ||
           socket.error() == QLocalSocket::ServerNotFoundError;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& folder, int patienceMs)
    : m_key(keyFor(folder)), m_patienceMs(patienceMs) {}

SingleInstance::SingleInstance(const Source& source, int patienceMs)
    : m_key(keyFor(source)), m_patienceMs(patienceMs) {}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::keyFor(const Source& source) {
    const QByteArray id = QByteArray::number(static_cast<qulonglong>(::getuid())) + "\nsource " +
                          QByteArray::fromStdString(source.identity);
    return "orrindel-" +
           QCryptographicHash::hash(id, QCryptographicHash::Sha1).toHex().left(24).toStdString();
}

std::string SingleInstance::keyFor(const std::string& folder) {
    // Per user and per folder, the folder as the file system knows it; the path only where
    // the folder cannot be looked at. Hashed: names are short, and other users can list
    // abstract names.
    QByteArray id = QByteArray::number(static_cast<qulonglong>(::getuid())) + '\n';
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        id += "dev " + QByteArray::number(static_cast<qulonglong>(info.st_dev)) + " ino " +
              QByteArray::number(static_cast<qulonglong>(info.st_ino));
    } else {
        id += QByteArray::fromStdString(folder);
    }
    return "orrindel-" +
           QCryptographicHash::hash(id, QCryptographicHash::Sha1).toHex().left(24).toStdString();
}

SingleInstance::Claim SingleInstance::claim(std::function<void()> toFront) {
    // A copy that starts at the same moment may take the name between the question and
    // the listen; then it is asked in turn.
    for (int round = 0; round < 3; ++round) {
        switch (askOnce()) {
            case Reply::Answered: return Claim::Answered;
            case Reply::Silent: return Claim::NotAnswering;
            case Reply::Nobody:
                if (listen(toFront)) return Claim::Serving;
                break;
        }
    }
    return Claim::Unguarded;
}

SingleInstance::Reply SingleInstance::askOnce() const {
    const QString key = QString::fromStdString(m_key);
    QElapsedTimer waited;
    waited.start();
    QLocalSocket socket;
    socket.setSocketOptions(socketOptions());
    // A copy that is stopped still takes connections until its queue is full; then the
    // connect itself has to wait.
    while (true) {
        socket.connectToServer(key);
        if (socket.waitForConnected(kWaitMs)) break;
        if (socket.error() != QLocalSocket::SocketTimeoutError &&
            socket.error() != QLocalSocket::SocketResourceError) {
            return Reply::Nobody;
        }
        if (waited.elapsed() >= m_patienceMs) return Reply::Silent;
        socket.abort();
    }
    // Someone else's socket under this name is no copy of ours; the name stays theirs.
    if (!sameUser(socket.socketDescriptor())) return Reply::Nobody;
    socket.write(kToFront);
    socket.flush();
    // One question, then patience: asking again would bring the copy forward once per
    // question when it wakes.
    while (socket.bytesAvailable() < kDone.size()) {
        if (socket.state() != QLocalSocket::ConnectedState) return Reply::Nobody;  // it ended
        if (waited.elapsed() >= m_patienceMs) return Reply::Silent;
        socket.waitForReadyRead(kStepMs);
    }
    return socket.readAll().startsWith(kDone) ? Reply::Answered : Reply::Nobody;
}

bool SingleInstance::listen(const std::function<void()>& toFront) {
    const QString key = QString::fromStdString(m_key);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(serverOptions());
    bool listening = m_server->listen(key);
    if (!listening && !kAbstract && m_server->serverError() == QAbstractSocket::AddressInUseError &&
        nothingListens(key)) {
        QLocalServer::removeServer(key);
        listening = m_server->listen(key);
    }
    if (!listening) {
        m_server.reset();
        return false;
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(),
                     [server = m_server.get(), toFront] {
                         while (QLocalSocket* peer = server->nextPendingConnection()) {
                             QObject::connect(peer, &QLocalSocket::disconnected, peer,
                                              &QObject::deleteLater);
                             if (!sameUser(peer->socketDescriptor())) {
                                 peer->abort();
                                 continue;
                             }
                             QObject::connect(peer, &QLocalSocket::readyRead, peer,
                                              [peer, toFront] {
                                                  if (!peer->readAll().contains('\n')) return;
                                                  if (toFront) toFront();
                                                  peer->write(kDone);
                                                  peer->flush();
                                              });
                         }
                     });
    return true;
}

}  // namespace gui
