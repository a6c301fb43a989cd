/*
 * Tests how an address string is checked and passed on for opening. handOff gets an address and a
 * callback. Each table row gives either the exact string the callback must receive or an empty
 * string, meaning the callback must not be called, and the return value must report which of the
 * two happened. isSafeToHandOff is checked directly on parsed QUrl values. desktopUrlOpener is
 * checked end to end by registering a recorder as the desktop's handler for the URL's scheme.
 */
#include "detail/url_hand_off.h"

#include <QDesktopServices>
#include <QTest>

using namespace Qt::StringLiterals;

class TestUrlHandOff : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handOff_data();
    void handOff();
    void safeUrl_data();
    void safeUrl();
    void desktopOpener_data();
    void desktopOpener();
};

namespace {

// Stands in for the desktop's handler of a scheme.
class DesktopRecorder : public QObject
{
    Q_OBJECT
public:
    // Each URL the handler received, in call order; desktopOpener expects exactly one.
    QList<QUrl> opened;
public Q_SLOTS:
    // Must be a slot, because QDesktopServices calls the handler by the method name given to
    // setUrlHandler.
    void open(const QUrl &url) { opened << url; }
};

} // namespace

void TestUrlHandOff::handOff_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened"); // empty: nothing may be opened

    const QString ed2k = u"ed2k://|file|demo.iso|123|0123456789ABCDEF0123456789ABCDEF|/"_s;
    const QString thunder = u"thunder://QUFodHRwOi8vZXhhbXBsZS5jb20vYS56aXBaWg=="_s;
    const QString magnet = u"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"
                           u"&dn=a%20b|c&tr=udp://t.example:80"_s;

    // Accepted rows expect the address back as typed: scheme case, query, fragment and '|'
    // characters are all kept.
    QTest::newRow("https") << u"https://example.com/a?b=1#c"_s << u"https://example.com/a?b=1#c"_s;
    QTest::newRow("http, upper-case scheme")
        << u"HTTP://Example.com/"_s << u"HTTP://Example.com/"_s;
    QTest::newRow("ftp") << u"ftp://127.0.0.1/pub/demo.iso"_s << u"ftp://127.0.0.1/pub/demo.iso"_s;
    QTest::newRow("magnet with '|'") << magnet << magnet;
    QTest::newRow("ed2k with '|'") << ed2k << ed2k;
    QTest::newRow("thunder, case kept") << thunder << thunder;
    // Leading spaces and a trailing tab are trimmed, so the callback gets the bare ed2k link.
    QTest::newRow("surrounding spaces dropped") << u"  "_s + ed2k + u"\t"_s << ed2k;
    QTest::newRow("custom scheme") << u"x-demo+app.v2:open?id=7"_s << u"x-demo+app.v2:open?id=7"_s;

    // Every row from here expects no call: local files and paths, script and data schemes in any
    // spelling, text that does not start with a scheme, and empty or blank input.
    QTest::newRow("file") << u"file:///etc/passwd"_s << QString();
    QTest::newRow("FILE") << u"FILE:///etc/passwd"_s << QString();
    QTest::newRow("local path") << u"/usr/bin/xterm"_s << QString();
    QTest::newRow("home-relative path") << u"~/bin/run.sh"_s << QString();
    QTest::newRow("drive letter") << u"C:\\Windows\\system32\\calc.exe"_s << QString();
    QTest::newRow("javascript") << u"javascript:alert(1)"_s << QString();
    QTest::newRow("javascript, mixed case") << u"JaVaScRiPt:alert(1)"_s << QString();
    QTest::newRow("javascript, leading spaces") << u"   javascript:alert(1)"_s << QString();
    // A tab inside the scheme, or a control character before it, still expects no call.
    QTest::newRow("javascript, tab inside") << u"java\tscript:alert(1)"_s << QString();
    QTest::newRow("javascript, control first") << u"\u0001javascript:alert(1)"_s << QString();
    QTest::newRow("data") << u"data:text/html,<script>alert(1)</script>"_s << QString();
    QTest::newRow("vbscript") << u"VBScript:MsgBox(1)"_s << QString();
    QTest::newRow("relative text") << u"downloads/demo.iso"_s << QString();
    QTest::newRow("scheme not first") << u"open http://example.com/"_s << QString();
    // A URI scheme must begin with a letter, so '1http' is not read as a scheme.
    QTest::newRow("scheme from a digit") << u"1http://example.com/"_s << QString();
    QTest::newRow("line break inside") << u"https://example.com/\n--help"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("spaces only") << u"   "_s << QString();
}

void TestUrlHandOff::handOff()
{
    QFETCH(QString, address);
    QFETCH(QString, opened);

    QStringList calls;
    const bool handed = Detail::handOff(address, [&calls](const QString &url) { calls << url; });

    QCOMPARE(handed, !opened.isEmpty());
    // Comparing against a whole list also proves the callback ran at most once.
    QCOMPARE(calls, opened.isEmpty() ? QStringList() : QStringList{opened});
}

void TestUrlHandOff::safeUrl_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("safe");

    QTest::newRow("https") << QUrl(u"https://example.com/"_s) << true;
    QTest::newRow("magnet") << QUrl(u"magnet:?xt=urn:btih:aa"_s) << true;
    QTest::newRow("file") << QUrl::fromLocalFile(u"/etc/passwd"_s) << false;
    QTest::newRow("javascript") << QUrl(u"JavaScript:alert(1)"_s) << false;
    QTest::newRow("data") << QUrl(u"data:text/plain,x"_s) << false;
    QTest::newRow("vbscript") << QUrl(u"vbscript:x"_s) << false;
    QTest::newRow("drive letter") << QUrl(u"c:/x"_s) << false;
    QTest::newRow("relative") << QUrl(u"/usr/bin/xterm"_s) << false;
    // The space in the host makes this QUrl invalid, and an invalid URL is expected to be refused.
    QTest::newRow("invalid") << QUrl(u"http://exa mple.com/"_s) << false;
    QTest::newRow("empty") << QUrl() << false;
}

void TestUrlHandOff::safeUrl()
{
    QFETCH(QUrl, url);
    QFETCH(bool, safe);
    QCOMPARE(Detail::isSafeToHandOff(url), safe);
}

void TestUrlHandOff::desktopOpener_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("https") << u"https://example.com/a?b=1#c"_s;
    QTest::newRow("magnet") << u"magnet:?xt=urn:btih:0123456789abcdef&dn=demo"_s;
}

void TestUrlHandOff::desktopOpener()
{
    QFETCH(QString, address);
    DesktopRecorder desktop;
    // The text before the first colon, for example "https" or "magnet", is the scheme the recorder
    // is registered for.
    const QString scheme = address.section(u':', 0, 0);
    QDesktopServices::setUrlHandler(scheme, &desktop, "open");
    Detail::desktopUrlOpener()(address);
    // Unset before comparing, because a failing QCOMPARE returns early and would leave the
    // recorder registered.
    QDesktopServices::unsetUrlHandler(scheme);
    QCOMPARE(desktop.opened, QList<QUrl>{QUrl(address)});
}

QTEST_GUILESS_MAIN(TestUrlHandOff)
#include "tst_url_hand_off.moc"
