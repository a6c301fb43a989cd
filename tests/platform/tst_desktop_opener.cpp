#include "category_log.h"
#include "platform/desktop_opener.h"
#include "stand_in_program.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestDesktopOpener : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handOff_data();
    void handOff();
    void utf8RuleAgrees();
    void launchFailureIsReported();
    void desktopOpener_data();
    void desktopOpener();
    void openerStartsInProgramFolder();
    void openerExitStatus_data();
    void openerExitStatus();
};

namespace {

// Stands in for the desktop's handler of a scheme.
class DesktopRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
    QStringList folders; // the current folder at each call
public Q_SLOTS:
    void open(const QUrl &url)
    {
        opened << url;
        folders << QDir::currentPath();
    }
};

} // namespace

void TestDesktopOpener::handOff_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened"); // empty: nothing may be opened

    const QString ed2k = u"ed2k://|file|demo.iso|123|0123456789ABCDEF0123456789ABCDEF|/"_s;
    const QString thunder = u"thunder://QUFodHRwOi8vZXhhbXBsZS5jb20vYS56aXBaWg=="_s;
    const QString magnet = u"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"
                           u"&dn=a%20b|c&tr=udp://t.example:80"_s;

    QTest::newRow("https") << u"https://example.com/a?b=1#c"_s << u"https://example.com/a?b=1#c"_s;
    QTest::newRow("http, upper-case scheme")
        << u"HTTP://Example.com/"_s << u"HTTP://Example.com/"_s;
    QTest::newRow("ftp") << u"ftp://127.0.0.1/pub/demo.iso"_s << u"ftp://127.0.0.1/pub/demo.iso"_s;
    QTest::newRow("magnet with '|'") << magnet << magnet;
    QTest::newRow("ed2k with '|'") << ed2k << ed2k;
    QTest::newRow("thunder, case kept") << thunder << thunder;
    QTest::newRow("flashget") << u"flashget://W0ZMQVNIR0VUXQ==&abc"_s
                              << u"flashget://W0ZMQVNIR0VUXQ==&abc"_s;
    QTest::newRow("qqdl") << u"qqdl://aHR0cDovL2V4YW1wbGUuY29tLw=="_s
                          << u"qqdl://aHR0cDovL2V4YW1wbGUuY29tLw=="_s;
    QTest::newRow("surrounding spaces dropped") << u"  "_s + ed2k + u"\t"_s << ed2k;
    QTest::newRow("Chinese file name")
        << u"https://example.com/资源.zip"_s << u"https://example.com/资源.zip"_s;

    QTest::newRow("file") << u"file:///etc/passwd"_s << QString();
    QTest::newRow("FILE") << u"FILE:///etc/passwd"_s << QString();
    QTest::newRow("view-source wrapping file") << u"view-source:file:///etc/passwd"_s << QString();
    QTest::newRow("jar wrapping file") << u"jar:file:///tmp/a.jar!/x.class"_s << QString();
    QTest::newRow("blob") << u"blob:http://127.0.0.1/0f1e2d3c"_s << QString();
    QTest::newRow("custom scheme") << u"x-demo+app.v2:open?id=7"_s << QString();
    QTest::newRow("smb") << u"smb://host/share/run.exe"_s << QString();
    QTest::newRow("scheme alone") << u"magnet:"_s << QString();
    QTest::newRow("local path") << u"/usr/bin/xterm"_s << QString();
    QTest::newRow("home-relative path") << u"~/bin/run.sh"_s << QString();
    QTest::newRow("drive letter") << u"C:\\Windows\\system32\\calc.exe"_s << QString();
    QTest::newRow("javascript") << u"javascript:alert(1)"_s << QString();
    QTest::newRow("javascript, mixed case") << u"JaVaScRiPt:alert(1)"_s << QString();
    QTest::newRow("javascript, tab inside") << u"java\tscript:alert(1)"_s << QString();
    QTest::newRow("control first") << u"\u0001https://example.com/"_s << QString();
    QTest::newRow("data") << u"data:text/html,<script>alert(1)</script>"_s << QString();
    QTest::newRow("vbscript") << u"VBScript:MsgBox(1)"_s << QString();
    QTest::newRow("relative text") << u"downloads/demo.iso"_s << QString();
    QTest::newRow("scheme not first") << u"open http://example.com/"_s << QString();
    QTest::newRow("scheme from a digit") << u"1http://example.com/"_s << QString();
    QTest::newRow("line break inside") << u"https://example.com/\n--help"_s << QString();
    QTest::newRow("next line U+0085") << u"https://example.com/a\u0085b"_s << QString();
    QTest::newRow("right-to-left override") << u"https://example.com/\u202Eexe.zip"_s << QString();
    QTest::newRow("zero-width space") << u"https://exa\u200Bmple.com/"_s << QString();
    QTest::newRow("byte order mark") << u"\uFEFFhttps://example.com/"_s << QString();
    QTest::newRow("line separator") << u"https://example.com/\u2028x"_s << QString();
    QTest::newRow("lone surrogate") << u"https://example.com/"_s + QChar(0xD800) << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("spaces only") << u"   "_s << QString();
}

void TestDesktopOpener::handOff()
{
    QFETCH(QString, address);
    QFETCH(QString, opened);

    QStringList calls;
    const CategoryLog log("dorvane.platform.opener");
    const Platform::HandOffResult result =
        Platform::handOff(address, [&calls](const QString &url, const auto &) {
            calls << url;
            return true;
        });
    // Every refusal is written down, with what was refused.
    QCOMPARE(log.contains(u"refused"_s), opened.isEmpty());

    QCOMPARE(result,
             opened.isEmpty() ? Platform::HandOffResult::Refused : Platform::HandOffResult::Opened);
    QCOMPARE(calls, opened.isEmpty() ? QStringList() : QStringList{opened});
    QCOMPARE(Platform::handOffMessage(result).isEmpty(), !opened.isEmpty());
}

// The server checks addresses it is asked to store, in UTF-8, by the same rule.
void TestDesktopOpener::utf8RuleAgrees()
{
    const QStringList addresses = {u"magnet:?xt=urn:btih:aa"_s, u"https://a/\u202Eb"_s,
                                   u"view-source:file:///x"_s,  u"https://例子.中国/资源"_s,
                                   u"ed2k://|file|a|1|b|/"_s,   u"/bin/sh"_s,
                                   u"http://a/\U0001F600"_s,    u"http://a/\U000E0041"_s};
    for (const QString &address : addresses) {
        const QByteArray utf8 = address.toUtf8();
        QCOMPARE(Protocol::checkDownloadAddress(std::string_view(utf8.constData(), utf8.size())),
                 Platform::checkAddress(address));
    }
    // Bytes that are not UTF-8 are refused, not guessed at.
    for (const std::string_view broken :
         {std::string_view("http://a/\xC0\xAF"), std::string_view("http://a/\xED\xA0\x80"),
          std::string_view("http://a/\xF4\x90\x80\x80"), std::string_view("http://a/\xE4\xB8")})
        QCOMPARE(Protocol::checkDownloadAddress(broken), Protocol::AddressVerdict::BadEncoding);
}

void TestDesktopOpener::launchFailureIsReported()
{
    const CategoryLog log("dorvane.platform.opener");
    const auto result = Platform::handOff(u"https://example.com/",
                                          [](const QString &, const auto &) { return false; });
    QCOMPARE(result, Platform::HandOffResult::LaunchFailed);
    QVERIFY(log.contains(u"no program could open"_s));
    QVERIFY(!Platform::handOffMessage(result).isEmpty());
}

void TestDesktopOpener::desktopOpener_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("https") << u"https://example.com/a?b=1#c"_s;
    QTest::newRow("magnet") << u"magnet:?xt=urn:btih:0123456789abcdef&dn=demo"_s;
}

void TestDesktopOpener::desktopOpener()
{
    QFETCH(QString, address);
    DesktopRecorder desktop;
    const QString scheme = address.section(u':', 0, 0);
    QDesktopServices::setUrlHandler(scheme, &desktop, "open");
    // Without the desktop's opener program, the desktop services take the address.
    const QString noLauncher = QDir::temp().filePath(u"no-such-opener"_s);
    const bool started = Platform::desktopUrlOpener(QDir::tempPath(), noLauncher)(address, {});
    QDesktopServices::unsetUrlHandler(scheme);
    QVERIFY(started);
    QCOMPARE(desktop.opened, QList<QUrl>{QUrl(address)});
}

// Both ways of opening start in the given folder, not wherever the program was started: the
// desktop services (for an address QUrl holds as written) and the opener program (for others).
void TestDesktopOpener::openerStartsInProgramFolder()
{
    QTemporaryDir programFolder;
    QTemporaryDir bin;
    QVERIFY(programFolder.isValid() && bin.isValid());
    const QString expected = QDir(programFolder.path()).canonicalPath();
    const QString before = QDir::currentPath();
    const Platform::UrlOpener open =
        Platform::desktopUrlOpener(programFolder.path(), bin.filePath(u"xdg-open"_s));

    DesktopRecorder desktop;
    QDesktopServices::setUrlHandler(u"https"_s, &desktop, "open");
    const bool started = open(u"https://example.com/a.zip"_s, {});
    QDesktopServices::unsetUrlHandler(u"https"_s);
    QVERIFY(started);
    QCOMPARE(desktop.folders, QStringList{expected});
    QCOMPARE(QDir::currentPath(), before);

    // A stand-in for the desktop's opener that writes down where it ran and what it got.
    const QString record = bin.filePath(u"record"_s);
    QVERIFY(writeStandInProgram(bin.filePath(u"xdg-open"_s), "{ pwd; printf '%s\\n' \"$1\"; } > '" +
                                                                 record.toUtf8() + ".tmp'\nmv '" +
                                                                 record.toUtf8() + ".tmp' '" +
                                                                 record.toUtf8() + "'"));
    const QString ed2k = u"ed2k://|file|a b.iso|1|AB|/"_s;
    bool failed = false;
    QVERIFY(open(ed2k, [&failed] { failed = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QFile written(record);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(written.readAll()), expected + u'\n' + ed2k + u'\n');
    QTest::qWait(100);
    QVERIFY(!failed);
}

void TestDesktopOpener::openerExitStatus_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("failed");
    QTest::newRow("exits 0") << QByteArray("exit 0") << false;
    QTest::newRow("exits 3") << QByteArray("exit 3") << true;
    QTest::newRow("killed") << QByteArray("kill -9 $$") << true;
    QTest::newRow("exits 3 after a while") << QByteArray("sleep 1; exit 3") << true;
}

// The opener's status arrives later, without the caller waiting for it: a failure is reported
// once, and a success never.
void TestDesktopOpener::openerExitStatus()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, failed);

    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString launcher = bin.filePath(u"xdg-open"_s);
    QVERIFY(writeStandInProgram(launcher, script));

    int failures = 0;
    const Platform::HandOffResult result = Platform::handOff(
        u"magnet:?xt=urn:btih:abc"_s, Platform::desktopUrlOpener(bin.path(), launcher),
        [&failures] { ++failures; });
    QCOMPARE(result, Platform::HandOffResult::Opened);
    QCOMPARE(failures, 0); // not known yet: nobody waited
    if (failed)
        QTRY_COMPARE_WITH_TIMEOUT(failures, 1, 10000);
    QTest::qWait(1500);
    QCOMPARE(failures, failed ? 1 : 0);
}

QTEST_MAIN(TestDesktopOpener)
#include "tst_desktop_opener.moc"
