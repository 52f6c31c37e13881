#pragma once
// The about window: version, edition and architecture of this build, the documents shipped with it,
// the maker's web page and a pre-addressed support mail.

#include "gui/desktop_services.h"

#include <QDialog>
#include <QString>
#include <QUrl>

namespace aurelith {

class AboutWindow final : public QDialog {
    Q_OBJECT

public:
    /// The window, opening documents and addresses through services.
    AboutWindow(DesktopServices& services, QWidget* parent = nullptr);

private:
    void openDocument(const QString& name);

    DesktopServices& services_;
};

} // namespace aurelith
