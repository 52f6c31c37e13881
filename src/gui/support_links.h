#pragma once
// What the about window, the preferences window and the help menu open besides web pages: the documents
// installed with the application and a mail draft to support.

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

} // namespace aurelith
