/*
 * Puts the lines on the application clipboard as one newline-joined text.
 */
#include "gui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace aurelith {

bool writeToPasteBoard(const std::vector<std::string>& lines) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        return false;
    }
    QStringList text;
    for (const std::string& line : lines) {
        text.push_back(QString::fromStdString(line));
    }
    const QString joined = text.join('\n');
    clipboard->setText(joined);
    // Reading the text back tells whether the clipboard kept it.
    return clipboard->text() == joined;
}

} // namespace aurelith
