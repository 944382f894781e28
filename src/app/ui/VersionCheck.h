#pragma once
// The start-up version check's pieces: fetching a file over HTTP while the window keeps
// processing events, and reading one value of an XML file by a dotted path.

#include <QString>
#include <QUrl>

// The value at the dotted path ("XMLPackage.videoversion"): the first name must be the
// document element's, each further name the first child element of that name; then the
// named attribute (trimmed name) or, without one, the element's text. A missing element
// gives an empty text; a file that cannot be read or parsed gives "error".
QString ReadXMLValue(const QString& file, const QString& path, const QString& attribute);

// Fetches the address into the file (replacing it). The user interface keeps processing
// events during the transfer; the transfer gives up after timeoutMs without data. False
// for any failure (nothing is written then).
bool DownloadFile(const QUrl& url, const QString& file, int timeoutMs = 15000);

// The version file's address: KELTO_VERSION_URL when it is set (empty: no check), else the
// maker's address.
QString VersionFileURL();
inline constexpr char kMakerVersionURL[] = "https://www.kelto-soft.example/update/kelto-converter.xml";
