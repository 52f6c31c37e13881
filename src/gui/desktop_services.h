#pragma once
// What the window asks of the desktop: the beep, opening files, folders, web pages and mail drafts with
// the user's applications, and revealing files in the file manager. Tests replace it.

#include <QStringList>
#include <QUrl>

namespace aurelith {

class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    /// The system beep.
    virtual void beep() = 0;

    /// Opens a file, folder, web page or mail draft with the user's default application; false on failure.
    virtual bool openUrl(const QUrl& url) = 0;

    /// Shows the files, selected, in one file-manager window; opens their folders when that cannot be done.
    virtual void revealFiles(const QStringList& paths) = 0;
};

/// The desktop of the running session: QApplication::beep, QDesktopServices and the freedesktop
/// file-manager interface on the session bus.
class SystemDesktopServices final : public DesktopServices {
public:
    void beep() override;
    bool openUrl(const QUrl& url) override;
    void revealFiles(const QStringList& paths) override;
};

} // namespace aurelith
