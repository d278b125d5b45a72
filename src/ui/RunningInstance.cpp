/*
 * Lets a second start raise the running window through a local socket in the user's runtime
 * folder. The running side listens with user-only access, answers each readable message with ok,
 * and raises the window when the message contains raise. A second start connects, sends raise and
 * waits up to a second for each of connecting, writing and the reply.
 */
#include "ui/RunningInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>
#include <memory>

namespace quarra {
namespace {

constexpr char kRaise[] = "raise\n";
constexpr int kWaitMilliseconds = 1000;

void Raise(QWidget* window) {
    if (!window) return;
    // Only the minimized flag is cleared, so a maximized or full-screen state is kept.
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

QString RunningInstanceSocketName() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Falls back to /tmp when Qt reports no runtime folder.
    if (folder.isEmpty()) folder = QStringLiteral("/tmp");
    return folder + QStringLiteral("/quarra-photo.socket");
}

bool ListenForSecondStarts(QWidget* window) {
    auto* server = new QLocalServer(window);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = RunningInstanceSocketName();
    // The instance lock is ours: a socket still there belongs to a worker that died.
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        delete server;
        return false;
    }
    // The QPointer goes null if the window is destroyed, and Raise then does nothing.
    QPointer<QWidget> target(window);
    QObject::connect(server, &QLocalServer::newConnection, server, [server, target] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            // Each peer deletes itself once it disconnects.
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, target] {
                if (peer->readAll().contains("raise")) Raise(target);
                peer->write("ok\n");
                peer->flush();
            });
        }
    });
    return true;
}

bool RaiseRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(RunningInstanceSocketName());
    if (!socket.waitForConnected(kWaitMilliseconds)) return false;
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(kWaitMilliseconds)) return false;
    return socket.waitForReadyRead(kWaitMilliseconds) && socket.readAll().startsWith("ok");
}

}  // namespace quarra
