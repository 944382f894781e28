#pragma once
// The start-up version check's pieces: fetching a file over HTTP while the window keeps
// processing events, and reading one value of an XML file by a dotted path.

#include <QList>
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

// The numbers of a dotted version text ("1.10" gives 1 and 10; blanks around it are
// ignored). Any other text throws std::runtime_error "'text' is not a valid floating point
// value", the message the check has always shown for a number it cannot read.
QList<uint> VersionParts(const QString& text);
// True when `published` names a newer version than `running`: the parts are compared one
// by one as numbers, a missing part counting as 0 (1.10 is newer than 1.9, 1.1 is the same
// as 1.1.0.0). Throws as VersionParts for a text that is not a version.
bool IsNewerVersion(const QString& published, const QList<uint>& running);
// The running program's version: major, minor, release and build.
QList<uint> RunningVersionParts();

// The version file's address: KELTO_VERSION_URL when it is set (empty: no check), else the
// maker's address.
QString VersionFileURL();
inline constexpr char kMakerVersionURL[] = "https://www.kelto-soft.example/update/kelto-converter.xml";
