/*
 * Shows the about dialog: icon, name, version with edition and build architecture, a line on its
 * purpose, and two rows of buttons that open the installed documents, the web page and a support
 * mail through the injected DesktopServices. The layout fixes the dialog's size to its contents,
 * and Close is the default button.
 */
#include "gui/about_window.h"

#include "app/edition.h"
#include "core/version.h"
#include "gui/support_links.h"
#include "gui/web_addresses.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace aurelith {
namespace {

QString edition() {
    // The string is built from the label's data and size, so the label needs no terminating null.
    return QString::fromUtf8(kEditionLabel.data(), static_cast<qsizetype>(kEditionLabel.size()));
}

void addButton(QBoxLayout* row, const QString& title, const std::function<void()>& action) {
    auto* button = new QPushButton(title);
    // Without this, a focused button could take the Enter key from Close, the dialog's default
    // button.
    button->setAutoDefault(false);
    // The button is the connection's context, so the action is disconnected when the button is
    // destroyed; the actions capture this, and the buttons end up owned by the dialog.
    QObject::connect(button, &QPushButton::clicked, button, action);
    row->addWidget(button);
}

} // namespace

// services_ is a reference used by the buttons and by openDocument, so the services object must
// outlive the dialog.
AboutWindow::AboutWindow(DesktopServices& services, QWidget* parent) : QDialog(parent), services_(services) {
    setWindowTitle("About Aurelith");

    auto* icon = new QLabel;
    icon->setPixmap(QApplication::windowIcon().pixmap(96, 96));
    icon->setAlignment(Qt::AlignHCenter);

    auto* name = new QLabel("Aurelith");
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 2.0);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignHCenter);

    auto* facts = new QLabel(
        QString("Version %1 %2\nBuilt for %3").arg(kShortVersionString, edition(), kBuildArchitecture));
    facts->setAlignment(Qt::AlignHCenter);
    facts->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* purpose = new QLabel("Restores, enhances and converts stereo audio files.");
    purpose->setAlignment(Qt::AlignHCenter);

    auto* documents = new QHBoxLayout;
    addButton(documents, "Acknowledgements", [this] { openDocument(kAcknowledgementsDocument); });
    addButton(documents, "Licence Agreement", [this] { openDocument(kLicenceDocument); });

    auto* contact = new QHBoxLayout;
    addButton(contact, "Web Site", [this] { services_.openUrl(QUrl(kAurelithWebPage)); });
    addButton(contact, "Email Support", [this] { services_.openUrl(supportMailUrl()); });

    auto* close = new QPushButton("Close");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    // Widgets added to a layout installed on the dialog are reparented to it, so the dialog owns
    // everything created above.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(facts);
    layout->addSpacing(6);
    layout->addWidget(purpose);
    layout->addSpacing(12);
    layout->addLayout(documents);
    layout->addLayout(contact);
    layout->addSpacing(6);
    layout->addWidget(close, 0, Qt::AlignRight);
    // The dialog takes its layout's size hint as a fixed size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void AboutWindow::openDocument(const QString& name) {
    const QString path = installedDocumentPath(name);
    // An empty path and a failed open give the same warning.
    if (path.isEmpty() || !services_.openUrl(QUrl::fromLocalFile(path))) {
        QMessageBox::warning(this, "Aurelith", QString("The document “%1” could not be opened.").arg(name),
                             QMessageBox::Ok);
    }
}

} // namespace aurelith
