/*
 * Provides the pieces of a version check: reading one value of an XML file by a dotted element
 * path, downloading a file while the event loop keeps running, and parsing dotted version numbers
 * and comparing them with the running build. DownloadFile writes through QSaveFile, so an existing
 * file is replaced only once the whole body has been written. VersionParts throws on any text that
 * is not plain dotted digits, and IsNewerVersion lets that exception pass to its caller.
 */
#include "app/ui/VersionCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

#include "platform/Version.h"

QString ReadXMLValue(const QString& file, const QString& path, const QString& attribute) {
    const QStringList names = path.split(QLatin1Char('.'));
    QFile input(file);
    // A file that cannot be opened or parsed gives "error", while a missing element gives an empty
    // text, so callers can tell the two cases apart.
    if (!input.open(QIODevice::ReadOnly)) return QStringLiteral("error");
    QDomDocument document;
    if (!document.setContent(&input)) return QStringLiteral("error");
    QDomElement node = document.documentElement();
    if (node.isNull() || node.tagName() != names.value(0)) return QString();
    for (int i = 1; i < names.size(); ++i) {
        // Only the first child element of each name is followed; for "a.b.c", a second <b> under
        // <a> is never searched.
        node = node.firstChildElement(names[i]);
        if (node.isNull()) return QString();
    }
    const QString name = attribute.trimmed();
    return name.isEmpty() ? node.text() : node.attribute(name);
}

bool DownloadFile(const QUrl& url, const QString& file, int timeoutMs) {
    if (!url.isValid() || url.isEmpty()) return false;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    // The window goes on painting and answering while the file comes.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // exec() is skipped when the reply has already finished, so the loop does not wait for a
    // finished() signal that was emitted before the connection existed.
    if (!reply->isFinished()) loop.exec();
    const bool ok = reply->error() == QNetworkReply::NoError &&
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 2;
    const QByteArray body = ok ? reply->readAll() : QByteArray();
    reply->deleteLater();
    // Delivers the pending deferred delete now, so the reply is destroyed here rather than at a
    // later turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!ok) return false;
    // The target folder is created first, so a path in a folder that does not exist yet can still
    // be written.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(body);
    return out.commit();
}

QList<uint> VersionParts(const QString& text) {
    static const QRegularExpression dotted(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    const QString trimmed = text.trimmed();
    QList<uint> parts;
    bool ok = dotted.match(trimmed).hasMatch();
    if (ok) {
        for (const QString& part : trimmed.split(QLatin1Char('.'))) {
            parts << part.toUInt(&ok);
            // toUInt fails for a part beyond the uint range, such as "99999999999", and that
            // failure reaches the throw below.
            if (!ok) break;  // too large for a number
        }
    }
    if (!ok) throw std::runtime_error(("'" + text + "' is not a valid floating point value").toStdString());
    return parts;
}

bool IsNewerVersion(const QString& published, const QList<uint>& running) {
    const QList<uint> parts = VersionParts(published);
    for (qsizetype i = 0; i < std::max(parts.size(), running.size()); ++i) {
        const uint a = parts.value(i, 0), b = running.value(i, 0);
        if (a != b) return a > b;
    }
    return false;
}

QList<uint> RunningVersionParts() {
    return {KELTO_VERSION_MAJOR, KELTO_VERSION_MINOR, KELTO_VERSION_RELEASE, KELTO_VERSION_BUILD};
}

QString VersionFileURL() {
    if (qEnvironmentVariableIsSet("KELTO_VERSION_URL")) return qEnvironmentVariable("KELTO_VERSION_URL");
    return QString::fromLatin1(kMakerVersionURL);
}
