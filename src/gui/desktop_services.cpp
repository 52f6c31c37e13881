#include "gui/desktop_services.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace aurelith {
namespace {

void openFolders(const QStringList& paths) {
    QStringList folders;
    for (const QString& path : paths) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder)) {
            folders.push_back(folder);
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        }
    }
}

} // namespace

void SystemDesktopServices::beep() {
    QApplication::beep();
}

bool SystemDesktopServices::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

void SystemDesktopServices::revealFiles(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolders(paths);
        return;
    }
    // File managers that implement the freedesktop interface (Nautilus, Dolphin, Nemo, Thunar, ...) open one
    // window with every file selected. The call may have to start the file manager first, so the window
    // does not wait for it.
    QStringList uris;
    for (const QString& path : paths) {
        uris.push_back(QUrl::fromLocalFile(path).toString());
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [paths](QDBusPendingCallWatcher* w) {
        if (QDBusPendingReply<>(*w).isError()) {
            openFolders(paths);
        }
        w->deleteLater();
    });
}

} // namespace aurelith
