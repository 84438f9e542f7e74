#include "gui/single_instance.h"

#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

namespace gui {
namespace {

constexpr int kWaitMs = 1000;
const QByteArray kToFront = "front\n";
const QByteArray kDone = "ok\n";

}  // namespace

SingleInstance::SingleInstance(const std::string& folder) : m_key(keyFor(folder)) {}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::keyFor(const std::string& folder) {
    // Per user and per folder; hashed, since socket names are short and the folder may
    // hold any character.
    const QByteArray id = QByteArray::number(static_cast<qulonglong>(::getuid())) + '\n' +
                          QByteArray::fromStdString(folder);
    return "orrindel-" +
           QCryptographicHash::hash(id, QCryptographicHash::Sha1).toHex().left(24).toStdString();
}

bool SingleInstance::askRunningCopy() {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(m_key));
    if (!socket.waitForConnected(kWaitMs)) return false;
    socket.write(kToFront);
    if (!socket.waitForBytesWritten(kWaitMs)) return false;
    // The answer says the first copy is alive and handled it, not a stale socket file.
    while (socket.bytesAvailable() < kDone.size()) {
        if (!socket.waitForReadyRead(kWaitMs)) return false;
    }
    return socket.readAll().startsWith(kDone);
}

void SingleInstance::serve(std::function<void()> toFront) {
    const QString key = QString::fromStdString(m_key);
    // A socket file left by a copy that was killed would refuse the name.
    QLocalServer::removeServer(key);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(key)) return;  // then every copy runs on its own, as before
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(),
                     [server = m_server.get(), toFront = std::move(toFront)] {
                         while (QLocalSocket* peer = server->nextPendingConnection()) {
                             QObject::connect(peer, &QLocalSocket::disconnected, peer,
                                              &QObject::deleteLater);
                             QObject::connect(peer, &QLocalSocket::readyRead, peer,
                                              [peer, toFront] {
                                                  if (!peer->readAll().contains('\n')) return;
                                                  if (toFront) toFront();
                                                  peer->write(kDone);
                                                  peer->flush();
                                              });
                         }
                     });
}

}  // namespace gui
