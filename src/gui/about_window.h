#pragma once
// The about window: version, edition and architecture of this build, the documents shipped with it,
// the maker's web page and a pre-addressed support mail.

#include "gui/desktop_services.h"

#include <QDialog>
#include <QString>
#include <QUrl>

namespace aurelith {

/// The acknowledgements and licence documents installed with the application.
inline constexpr const char* kAcknowledgementsDocument = "ACKNOWLEDGEMENTS.txt";
inline constexpr const char* kLicenceDocument = "LICENSE.txt";

/// The path of a document installed with the application (share/doc/aurelith beside the program's
/// bin folder); empty when it is not there.
QString installedDocumentPath(const QString& name);

/// A mail draft to support whose subject names this build.
QUrl supportMailUrl();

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
