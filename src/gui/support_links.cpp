/*
 * Builds the two targets that are not web pages. One is the path of a document in share/doc beside
 * the program's folder, resolved from the executable's directory. The other is a mailto URL whose
 * subject holds the version, edition and build architecture.
 */
#include "gui/support_links.h"

#include "app/edition.h"
#include "core/version.h"
#include "gui/web_addresses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>

namespace aurelith {

QString installedDocumentPath(const QString& name) {
    const QFileInfo document(
        QDir(QCoreApplication::applicationDirPath()).filePath("../share/doc/aurelith/" + name));
    // A missing path, or one that is not a file, gives an empty string; the canonical path
    // resolves the "..".
    return document.isFile() ? document.canonicalFilePath() : QString();
}

QUrl supportMailUrl() {
    QUrl url;
    url.setScheme("mailto");
    url.setPath(kSupportMailAddress);
    QUrlQuery query;
    const QString edition =
        QString::fromUtf8(kEditionLabel.data(), static_cast<qsizetype>(kEditionLabel.size()));
    query.addQueryItem("subject",
                       QString("Aurelith %1 %2 (%3)").arg(kShortVersionString, edition, kBuildArchitecture));
    url.setQuery(query);
    return url;
}

} // namespace aurelith
