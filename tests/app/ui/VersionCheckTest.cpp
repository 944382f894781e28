// The start-up version check against a local HTTP server (a QTcpServer of the test on
// 127.0.0.1, reached through KELTO_VERSION_URL), the XML reader, and the global exception
// handler that shows its errors.

#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/ui/ExceptionHandler.h"
#include "app/ui/MainWindowFixture.h"
#include "app/ui/VersionCheck.h"
#include "engine/ConvertException.h"

namespace {

// Serves one body to every GET, counting the requests.
class TVersionServer : public QObject {
public:
    // The server listens on the loopback address with port 0, so the system picks a free port and
    // Url() reports it. A failed listen is recorded by EXPECT_TRUE but does not end the test at
    // this point.
    explicit TVersionServer(QByteArray body, int status = 200) : m_body(std::move(body)), m_status(status) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        // One newConnection signal can stand for several waiting clients, so the loop takes
        // pending connections until nextPendingConnection returns null.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // A request can arrive in several readyRead chunks. The bytes are collected per
                // socket in m_requests, and the reply is sent only once the blank line that ends
                // the HTTP headers has arrived. Neither the path nor the method is checked, so
                // every request gets the same body.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_requests[socket] += socket->readAll();
                    if (!m_requests[socket].contains("\r\n\r\n")) return;
                    // The counter rises once per complete request, not once per chunk. The tests
                    // expect 2 when both the fresh file and the offline copy are fetched, and 1
                    // when the check stops after the first download.
                    ++Requests;
                    // Only two reason phrases exist: 200 gives "OK" and any other status, such as
                    // the 404 below, gives "Not Found".
                    const QByteArray reason = m_status == 200 ? "OK" : "Not Found";
                    // Content-Length and "Connection: close" tell the client where the body ends,
                    // so it never waits for more bytes.
                    socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " " + reason +
                                  "\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(m_body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + m_body);
                    // Closing after the write ends the exchange. The disconnected signal then
                    // frees the socket through deleteLater.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // The port is only known after listen, so the address is built on each call.
    QByteArray Url() const { return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()) + "/version.xml"; }

    int Requests = 0;

private:
    QTcpServer m_server;
    QByteArray m_body;
    int m_status;
    // Holds the partial request bytes of each socket, keyed by the socket pointer.
    QHash<QTcpSocket*, QByteArray> m_requests;
};

// The version string lands in the number attribute of XMLPackage.videoversion, which is the dotted
// path the version check reads (see the ReadXMLValue cases below). The count element and the
// element text are filler.
QByteArray VersionXml(const QString& number) {
    return ("<?xml version=\"1.0\"?>\n<XMLPackage><count>0</count><videoversion number=\"" + number +
            "\">video</videoversion></XMLPackage>\n")
        .toUtf8();
}

// An address where nothing listens.
QByteArray DeadUrl() {
    // A port the system handed out is bound and then released, so nothing listens there when the
    // address is used and a connection to it fails.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return "http://127.0.0.1:" + QByteArray::number(port) + "/version.xml";
}

class VersionCheckTest : public MainWindowFixture {
protected:
    // A successful download leaves keltonet.xml, and the offline copy is kelto.xml. The offline
    // test writes kelto.xml alone and expects keltonet.xml not to appear.
    QString Fresh() const { return SettingsFolder() + "/keltonet.xml"; }
    QString Kept() const { return SettingsFolder() + "/kelto.xml"; }
    // The running version as the maker publishes versions: its numbers joined by dots.
    QString Running() const {
        QStringList parts;
        for (uint part : RunningVersionParts()) parts << QString::number(part);
        return parts.join('.');
    }
};

// Version 99.5 is newer than any running version. The queued No keeps the window open and leaves
// the shell unused. Two requests mean the fresh file was fetched and then the offline copy was
// stored.
TEST_F(VersionCheckTest, NewerVersionAsksTheUpgradeQuestionAndKeepsAnOfflineCopy) {
    TVersionServer server(VersionXml("99.5"));
    qputenv("KELTO_VERSION_URL", server.Url());
    m_dialogs.QueueAnswer(TMsgResult::No);
    TfrmMain& w = Show();
    ASSERT_EQ(m_dialogs.MessageCount(), 1);
    const auto question = m_dialogs.Messages()[0];
    EXPECT_EQ(question.text, "Do you want to upgrade to Kelto RAZ 3IR Ederarere 99.5 now?");
    EXPECT_EQ(question.caption, "Warning - New Version Available for Download.");
    EXPECT_EQ(question.buttons, TMsgButtons::YesNo);
    EXPECT_EQ(question.icon, TMsgIcon::Question);
    EXPECT_EQ(w.LatestVersion(), "99.5");
    EXPECT_EQ(server.Requests, 2);
    EXPECT_TRUE(QFile::exists(Fresh()));
    EXPECT_TRUE(QFile::exists(Kept()));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(m_shell.Calls().isEmpty());
}

TEST_F(VersionCheckTest, YesOpensTheDownloadAndClosesWithoutTheExitQuestion) {
    TVersionServer server(VersionXml("99.5"));
    qputenv("KELTO_VERSION_URL", server.Url());
    m_dialogs.QueueAnswer(TMsgResult::Yes);
    TfrmMain& w = Show();
    // Closing the window after Yes happens through the event loop, so events are processed before
    // the window's visibility is checked.
    QApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.ExitWithoutAsking);
    EXPECT_EQ(m_dialogs.MessageCount(), 1);  // no exit question
    EXPECT_EQ(m_shell.Arguments(RecordingShell::TKind::OpenURL), QStringList({w.Global().DownloadURL()}));
}

TEST_F(VersionCheckTest, EqualOrOlderVersionAsksNothing) {
    // The cases are the exact running version, its first two parts (the missing parts then count
    // as zero, so that version is not newer), and a clearly older 0.9. Each case shows a new
    // window and starts a new server.
    for (const QString& number : {Running(), Running().section('.', 0, 1), QStringLiteral("0.9")}) {
        SCOPED_TRACE(number.toStdString());
        TVersionServer server(VersionXml(number));
        qputenv("KELTO_VERSION_URL", server.Url());
        TfrmMain& w = Show();
        EXPECT_EQ(m_dialogs.MessageCount(), 0);
        EXPECT_EQ(w.LatestVersion(), number);
        EXPECT_EQ(server.Requests, 2);
        EXPECT_TRUE(w.isVisible());
    }
}

// A minor number ten times the running one's (1.10 against 1.1) is newer, though as a
// decimal number it is no greater than the running version.
TEST_F(VersionCheckTest, PublishedVersionsAreComparedPartByPart) {
    // Four parts are required, and the minor part must be at least 1 so that ten times it differs.
    // For example, running parts {1, 1, ...} give "1.10", whose minor part 10 is greater than 1,
    // although 1.10 as a decimal equals 1.1.
    const QList<uint> running = RunningVersionParts();
    ASSERT_EQ(running.size(), 4);
    ASSERT_GE(running[1], 1u) << "the case below needs a minor number above 0";
    const QString newer = QString("%1.%2").arg(running[0]).arg(running[1] * 10);
    TVersionServer server(VersionXml(newer));
    qputenv("KELTO_VERSION_URL", server.Url());
    m_dialogs.QueueAnswer(TMsgResult::No);
    Show();
    ASSERT_EQ(m_dialogs.MessageCount(), 1) << newer.toStdString();
    EXPECT_EQ(m_dialogs.Messages()[0].text, "Do you want to upgrade to Kelto RAZ 3IR Ederarere " + newer + " now?");
}

// Parts are compared one by one as whole numbers, and a part missing on either side counts as 0.
// For example, "1.1.0.0.1" against {1,1,0,0} gives true because the fifth part 1 is greater than
// the implied 0. " 3.05 " reads as 3.5 (surrounding spaces ignored, leading zero dropped), which
// equals {3,5} and so gives false.
TEST(VersionCompareTest, PartsAreNumbersAndMissingPartsAreZero) {
    struct TCase {
        const char* published;
        QList<uint> running;
        bool newer;
    } cases[] = {
        {"1.10", {1, 9}, true},
        {"1.9", {1, 10}, false},
        {"1.10", {1, 10, 0, 0}, false},
        {"1.1", {1, 1, 0, 0}, false},
        {"1.1.0.1", {1, 1, 0, 0}, true},
        {"1.1.0.0.1", {1, 1, 0, 0}, true},
        {"1.2", {1, 1, 9, 9}, true},
        {"2", {1, 99, 99, 99}, true},
        {"0.9.9", {1, 0, 0, 0}, false},
        {" 3.05 ", {3, 5}, false},
        {"3.100", {3, 99}, true},
    };
    for (const TCase& c : cases) EXPECT_EQ(IsNewerVersion(c.published, c.running), c.newer) << c.published;
    EXPECT_EQ(VersionParts("1.10.2"), QList<uint>({1, 10, 2}));
    // Rejected inputs: empty parts, signs, exponents, commas, inner spaces, non-digits, and a part
    // too large for a 32-bit uint. Each of these throws std::runtime_error instead of giving a
    // number.
    for (const char* bad : {"", "abc", "1..2", "1.", ".1", "1.x", "-1", "+1", "1.5e3", "1,5", "1 .2", "99999999999"}) {
        EXPECT_THROW(VersionParts(bad), std::runtime_error) << bad;
    }
    // The thrown text has no full stop. ExceptionMessageText adds it when the handler shows the
    // error, as the next test checks.
    try {
        IsNewerVersion("v2", {1});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "'v2' is not a valid floating point value");
    }
}

// Three ways the number goes bad. A non-numeric attribute is parsed as it stands. A missing
// element reads as an empty string. An unparsable document reads as "error", as in the
// ReadXMLValue cases. Each one ends up as the same parse error, shown with an Error icon.
TEST_F(VersionCheckTest, BrokenNumberIsShownByTheExceptionHandlerAndTheCheckStops) {
    struct TCase {
        QByteArray body;
        const char* message;
    };
    const TCase cases[] = {
        {VersionXml("abc"), "'abc' is not a valid floating point value."},
        {"<XMLPackage><other/></XMLPackage>", "'' is not a valid floating point value."},
        {"this is not xml", "'error' is not a valid floating point value."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.message);
        // Every iteration must start without an offline copy and without earlier messages, because
        // the check after it expects exactly one message and no kept file.
        QFile::remove(Kept());
        m_dialogs.Clear();
        TVersionServer server(c.body);
        qputenv("KELTO_VERSION_URL", server.Url());
        TfrmMain& w = Show();
        ASSERT_EQ(m_dialogs.MessageCount(), 1);
        const auto shown = m_dialogs.Messages()[0];
        EXPECT_EQ(shown.text, c.message);
        EXPECT_EQ(shown.caption, QString::fromLatin1(kAppTitle));
        EXPECT_EQ(shown.icon, TMsgIcon::Error);
        // Once the number fails, the check stops after the first download, so the offline copy is
        // neither fetched nor written.
        EXPECT_EQ(server.Requests, 1);  // no offline copy fetched
        EXPECT_FALSE(QFile::exists(Kept()));
        EXPECT_TRUE(w.isVisible());
    }
}

TEST_F(VersionCheckTest, OfflineStartReadsTheKeptCopyWithoutAsking) {
    // The kept copy is written before the window starts, and the address points where nothing
    // listens. The version is therefore read from that copy, yet no upgrade question is asked even
    // for 99.5.
    QDir().mkpath(SettingsFolder());
    QFile kept(Kept());
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write(VersionXml("99.5"));
    kept.close();
    qputenv("KELTO_VERSION_URL", DeadUrl());
    TfrmMain& w = Show();
    EXPECT_EQ(w.LatestVersion(), "99.5");
    EXPECT_EQ(m_dialogs.MessageCount(), 0);
    EXPECT_FALSE(QFile::exists(Fresh()));
}

TEST_F(VersionCheckTest, FailedTransferWithoutCopyIsSilent) {
    // With a 404 status there is one request, no fresh file, no message, and an empty latest
    // version.
    TVersionServer server("gone", 404);
    qputenv("KELTO_VERSION_URL", server.Url());
    TfrmMain& w = Show();
    EXPECT_EQ(server.Requests, 1);
    EXPECT_EQ(m_dialogs.MessageCount(), 0);
    EXPECT_TRUE(w.LatestVersion().isEmpty());
    EXPECT_FALSE(QFile::exists(Fresh()));
}

TEST_F(VersionCheckTest, EmptyAddressTurnsTheCheckOff) {
    // This test sets no address. Then nothing is read and the settings folder is never created.
    TfrmMain& w = Show();
    EXPECT_TRUE(w.LatestVersion().isEmpty());
    EXPECT_FALSE(QDir(SettingsFolder()).exists());
}

// The path starts at the root element. When an element repeats, the first one is used. The
// attribute name is trimmed, and an empty attribute name returns the element's text. A missing
// element, a missing attribute or the wrong root all give "". A file that cannot be parsed or does
// not exist gives "error".
TEST(ReadXMLValueTest, FollowsTheDottedPath) {
    const QString dir = Fixtures::ScratchDir("app_ui_ReadXMLValue");
    const QString file = dir + "/v.xml";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("<XMLPackage><videoversion number=\"3.5\">text of it</videoversion>"
              "<row><item name=\"first\"/><item name=\"second\"/></row></XMLPackage>");
    out.close();
    const QString broken = dir + "/broken.xml";
    QFile bad(broken);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<XMLPackage><open>");
    bad.close();
    struct TCase {
        QString file;
        const char* path;
        const char* attribute;
        const char* value;
    };
    const TCase cases[] = {
        {file, "XMLPackage.videoversion", "number", "3.5"},
        {file, "XMLPackage.videoversion", " number ", "3.5"},
        {file, "XMLPackage.videoversion", "", "text of it"},
        {file, "XMLPackage.row.item", "name", "first"},
        {file, "XMLPackage.missing", "number", ""},
        {file, "Other.videoversion", "number", ""},
        {file, "XMLPackage.videoversion", "absent", ""},
        {broken, "XMLPackage.open", "", "error"},
        {dir + "/none.xml", "XMLPackage", "", "error"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + c.attribute);
        EXPECT_EQ(ReadXMLValue(c.file, c.path, c.attribute), c.value);
    }
}

TEST(ExceptionHandlerTest, MessagesGetAFullStopAndTheirIcon) {
    // A full stop is added unless the text already ends with "." or "!". "?" still gets one, and
    // empty text stays empty.
    const std::pair<const char*, const char*> texts[] = {
        {"Cannot open file", "Cannot open file."}, {"Done.", "Done."}, {"Really?", "Really?."}, {"Wow!", "Wow!"}, {"", ""}, {"Value 2", "Value 2."}};
    for (const auto& [in, out] : texts) EXPECT_EQ(ExceptionMessageText(in), out) << in;

    ScriptedDialogs dialogs;
    // While this object lives, HandleException shows its messages through the scripted dialogs, so
    // they are recorded instead of displayed.
    ScopedCurrentDialogs scoped(dialogs);
    // A ConvertException is shown with a Warning icon. Any other std::exception is shown with an
    // Error icon. Both messages carry the application title as caption.
    HandleException(ConvertException("Could not open codec"));
    HandleException(std::runtime_error("Something broke"));
    ASSERT_EQ(dialogs.MessageCount(), 2);
    EXPECT_EQ(dialogs.Messages()[0].text, "Could not open codec.");
    EXPECT_EQ(dialogs.Messages()[0].icon, TMsgIcon::Warning);
    EXPECT_EQ(dialogs.Messages()[1].text, "Something broke.");
    EXPECT_EQ(dialogs.Messages()[1].icon, TMsgIcon::Error);
    EXPECT_EQ(dialogs.Messages()[1].caption, QString::fromLatin1(kAppTitle));
}

}  // namespace
