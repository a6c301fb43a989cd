/*
 * Runs the main window against a ScriptedHttpServer whose catalogue bodies come from
 * catalogueBody. Each test then checks the request targets the server saw, the count line, the
 * paging buttons, the list cells and the addresses stored in List3. User actions are written as
 * Step values; perform turns each into input-method typing, a combo choice and a click or key.
 * requestTargets replays those steps and compares every target and resulting state. Other tests
 * cover failed and cancelled requests, how each action fills rows, the row cap, control layout and
 * tab order, and what the skin and a dark palette paint. The painting checks measure grabbed
 * images with the WCAG contrast ratio.
 */
#include "main_window_fixture.h"

#include "catalogue/address_list.h"
#include "catalogue/resource_list.h"
#include "catalogue_bodies.h"
#include "platform/http_transfer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <cmath>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A catalogue of three pages (45 resources); a search with a keyword finds two pages (7).
// Every record says which request it answers, so a test sees which page is listed.
ScriptedHttpServer::Reply catalogueReply(const QString &target, int)
{
    // Anything outside the catalogue endpoint is answered by pageReply.
    if (!target.startsWith(u"/admin_upload.php?"))
        return pageReply(target);
    // The part after '?', e.g. "page=2&q=%E4%B8%AD&t=1"; it is both parsed for q and passed to
    // sampleRecord.
    const QString query = target.section(QLatin1Char('?'), 1);
    // Only a non-empty q counts as a keyword search: a refresh sends "q=" and so still gets the
    // whole catalogue's 45 resources over 3 pages.
    const bool keywordSearch = !QUrlQuery(query).queryItemValue(QStringLiteral("q")).isEmpty();
    // Two records built from the query itself, so requestTargets can read back, from the first
    // title cell, which request the listing answers.
    const QList<QStringList> records{sampleRecord(query, 0), sampleRecord(query, 1)};
    return {.body = keywordSearch
                        ? catalogueBody(records, QStringLiteral("7"), QStringLiteral("2"))
                        : catalogueBody(records, QStringLiteral("45"), QStringLiteral("3"))};
}

QStringList catalogueTargets(const ScriptedHttpServer &server)
{
    // Only the catalogue requests, in the order the server received them; other requests the
    // window makes are left out.
    return server.targets(QStringLiteral("/admin_upload.php"));
}

enum class Action
{
    Next,
    Previous,
    Search,
    EnterInBox,
    Refresh
};

// One user action plus the state the window must reach after it.
struct Step
{
    Action action;
    int searchType = 1;     // Combo1's index when the step runs
    QString typed;          // typed into the box (after a click, which empties it)
    bool untouched = false; // search with whatever the box holds
    QString target;         // what the server must see
    // page, next, previous and countLine are the expected currentPage, Hou enabled, Qian enabled
    // and count-line text once the step's request has finished.
    qint32 page = 1;
    bool next = false;
    bool previous = false;
    QString countLine;
};

// WCAG relative luminance and contrast ratio.
double luminance(QColor c)
{
    // Converts an sRGB channel to linear light; e.g. 0.5 becomes ((0.5+0.055)/1.055)^2.4 ≈ 0.214,
    // while values at or below 0.03928 are simply divided by 12.92.
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter luminance is always the numerator, so the ratio runs from 1 (same colour) to 21
    // (black against white: 1.05 / 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text drawn in area: its most common colour is the background, the
// colour that stands out most from it is the text.
double textContrast(const QImage &picture, const QRect &area)
{
    // Counts every pixel in the area; the caller must pass an area inside the image.
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[picture.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // Starting at 1 means an area of one colour scores 1, so a control that paints no visible text
    // fails the 4.5 check.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(QColor(background), QColor(it.key())));
    return best;
}

QPalette darkPalette()
{
    // Light text on dark backgrounds for the roles a desktop dark theme changes; roles not set
    // keep the default palette's colours.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    dark.setColor(QPalette::Text, QColor(0xff, 0xff, 0xff));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::ButtonText, QColor(0xff, 0xff, 0xff));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    return dark;
}

// The q value the server must receive when a search runs with the box left as the window opened
// it.
const QString Prompt = QStringLiteral("%E8%AF%B7%E8%BE%93%E5%85%A5%E5%85%B3%E9%94%AE%E5%AD%97");

} // namespace

// addColumn and QFETCH need these types registered with the meta-type system.
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(ScriptedHttpServer::Reply)

class TestMainWindow : public QObject
{
    Q_OBJECT

public:
    // Set here because QTEST_MAIN calls initMain before the QApplication exists, which this
    // attribute requires.
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

private Q_SLOTS:
    void startUp_data();
    void startUp();
    void startUpWithServerDown();
    void controls_data();
    void controls();
    void tabOrder();
    void requestTargets_data();
    void requestTargets();
    void failedRequestChangesOnlyCountLine_data();
    void failedRequestChangesOnlyCountLine();
    void listingWithoutCountRestoresCountLine();
    void cellsPerHandler_data();
    void cellsPerHandler();
    void pageHoldsAtMost32767Rows();
    void countLineShowsServerTextAsText_data();
    void countLineShowsServerTextAsText();
    void picture();
    void darkPaletteContrast_data();
    void darkPaletteContrast();
    void keyboardFocusShows_data();
    void keyboardFocusShows();

private:
    void perform(MainControls &controls, const Step &step);
};

void TestMainWindow::startUp_data()
{
    // pageCount is sent verbatim as the body's page field; next is whether Hou must end up
    // enabled.
    QTest::addColumn<QString>("pageCount");
    QTest::addColumn<bool>("next");

    QTest::newRow("no pages") << QStringLiteral("0") << false;
    QTest::newRow("one page") << QStringLiteral("1") << false;
    QTest::newRow("two pages") << QStringLiteral("2") << true;
    QTest::newRow("negative") << QStringLiteral("-1") << true;
    QTest::newRow("not a number") << QStringLiteral("x") << false;
}

void TestMainWindow::startUp()
{
    QFETCH(QString, pageCount);
    QFETCH(bool, next);

    const QList<QStringList> records{sampleRecord(QStringLiteral("a"), 0),
                                     sampleRecord(QStringLiteral("b"), 1),
                                     sampleRecord(QStringLiteral("c"), 2)};
    // The count "1,024" contains a comma and is not a plain number, yet it appears unchanged in
    // the count line between U+2068 and U+2069.
    const QByteArray body = catalogueBody(records, QStringLiteral("1,024"), pageCount);
    ScriptedHttpServer server([&body](const QString &target, int) {
        return target.startsWith(u"/admin_upload.php") ? ScriptedHttpServer::Reply{.body = body}
                                                       : pageReply(target);
    });
    const auto window = openMain(testSettings(server.baseUrl(), nullptr));
    const MainControls controls(*window);

    // Start-up makes exactly one catalogue request: page 1 with no query.
    QCOMPARE(catalogueTargets(server), QStringList{QStringLiteral("/admin_upload.php?page=1")});
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Dorvane正式版"));
    QCOMPARE(controls.Combo1->currentText(), QStringLiteral("标题"));
    QCOMPARE(controls.textsou->text(), QStringLiteral("请输入关键字"));
    QCOMPARE(controls.JiLu_Text->text(), QStringLiteral("Dorvane已分享 \u20681,024\u2069 个资源"));
    QCOMPARE(controls.Hou->isEnabled(), next);
    QVERIFY(!controls.Qian->isEnabled());
    QVERIFY(controls.SoSo->isEnabled());
    QCOMPARE(window->currentPage(), 1);
    QCOMPARE(window->selectedRow(), -1);
    // responseBytes keeps the raw body of the last listing that succeeded.
    QCOMPARE(window->responseBytes(), std::optional(body));

    QCOMPARE(controls.ListView->RowCount(), records.size());
    QStringList addresses;
    for (int row = 0; row < records.size(); ++row) {
        QStringList shown = records[row];
        shown[4].clear(); // the start-up load keeps addresses out of column 4
        QCOMPARE(controls.rowCells(row), shown);
        addresses.append(records[row][4]);
    }
    // The addresses withheld from column 4 are kept in List3, one per row in row order.
    QCOMPARE(controls.items(controls.List3), addresses);
}

void TestMainWindow::startUpWithServerDown()
{
    const auto window = openMain(
        testSettings(QStringLiteral("http://127.0.0.1:%1/").arg(unusedLocalPort()), nullptr));
    const MainControls controls(*window);

    QVERIFY(window->isVisible());
    QCOMPARE(controls.ListView->RowCount(), 0);
    QCOMPARE(controls.List3->count(), 0);
    QCOMPARE(controls.JiLu_Text->text(), QStringLiteral("请求失败：无法连接服务器"));
    QVERIFY(!controls.Qian->isEnabled());
    QVERIFY(!controls.Hou->isEnabled());
    QVERIFY(controls.SoSo->isEnabled());
    QVERIFY(!window->responseBytes());
}

void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text"); // with no server answering
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("shown");

    // name is both the row's title and the objectName looked up with findChild; an empty text
    // skips the text check.
    const auto row = [](const char *name, const QString &text = {}, const QString &toolTip = {},
                        bool shown = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << text << toolTip << shown;
    };
    row("Combo1", QStringLiteral("标题"));
    row("textsou", QStringLiteral("请输入关键字"));
    row("SoSo", QStringLiteral("搜索"));
    row("ShuaXin", QStringLiteral("刷新"));
    row("JiLu_Text");
    row("Label1", QStringLiteral("下载地址"));
    row("ListView", {}, QStringLiteral("选择需要下载的资源,下载地址会在下方显示!"));
    row("List1", {}, QStringLiteral("移动到自己喜欢的下载方式选中即可"));
    row("Qian", QStringLiteral("上一页"));
    row("Hou", QStringLiteral("下一页"));
    row("Web");
    // The working stores hold data and are never drawn.
    row("List2", {}, {}, false);
    row("HaunCun_Text", {}, {}, false);
    row("List3", {}, {}, false);
}

void TestMainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(bool, shown);

    const auto window = openMain(
        testSettings(QStringLiteral("http://127.0.0.1:%1/").arg(unusedLocalPort()), nullptr));
    auto *control = window->findChild<QWidget *>(name);
    QVERIFY(control);
    if (!text.isEmpty()) {
        const auto *combo = qobject_cast<const QComboBox *>(control);
        // A combo box has no "text" property, so its current item is compared instead.
        QCOMPARE(combo ? combo->currentText() : control->property("text").toString(), text);
    }
    QCOMPARE(control->toolTip(), toolTip);
    QCOMPARE(control->isVisible(), shown);
    if (shown) {
        // Nothing covers a control where it lies.
        const QRect where = control->geometry().intersected(window->rect());
        QVERIFY(!where.isEmpty());
        const QWidget *top = window->childAt(where.center());
        // childAt may return an inner child of the control, such as a view's viewport, so a
        // descendant counts as the control.
        QVERIFY(top == control || control->isAncestorOf(top));
        QVERIFY(!control->accessibleName().isEmpty());
        QVERIFY(!control->accessibleDescription().isEmpty());
    } else {
        // The hidden stores must refuse focus even when asked directly, so keyboard focus can
        // never land on them.
        QCOMPARE(control->focusPolicy(), Qt::NoFocus);
        control->setFocus();
        QVERIFY(!control->hasFocus());
    }
    QVERIFY(!window->windowIcon().isNull());
}

// Tab walks the window as the eye reads it, and only through what is shown.
void TestMainWindow::tabOrder()
{
    const auto window = openMain(
        testSettings(QStringLiteral("http://127.0.0.1:%1/").arg(unusedLocalPort()), nullptr));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    const MainControls controls(*window);
    controls.SoSo->setEnabled(true);
    // Hou and Qian are disabled with no server, and SoSo is enabled here as well, so the walk sees
    // every button.
    controls.Qian->setEnabled(true); // disabled buttons take no focus
    controls.Hou->setEnabled(true);
    controls.Combo1->setFocus(Qt::OtherFocusReason);

    const auto focusedName = [] {
        // Climbs from the focus widget past unnamed and "qt_" children (such as a view's viewport)
        // to the first named control.
        for (const QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(u"qt_"))
                return w->objectName();
        }
        return QString();
    };
    QStringList walked{focusedName()};
    // Starting at Combo1, eight Tab presses must visit the other eight shown controls in reading
    // order; a label or a hidden store appearing fails the comparison.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << focusedName();
    }
    QCOMPARE(walked, (QStringList{u"Combo1"_s, u"textsou"_s, u"SoSo"_s, u"ShuaXin"_s, u"ListView"_s,
                                  u"List1"_s, u"Qian"_s, u"Hou"_s, u"Web"_s}));
}

void TestMainWindow::requestTargets_data()
{
    QTest::addColumn<QList<Step>>("steps");

    // The count is wrapped in U+2068/U+2069. whole is the paging wording, found is a keyword
    // search's result, and everything is a search sent with an empty keyword.
    const QString whole = QStringLiteral("当前共有 \u206845\u2069 资源");
    const QString found = QStringLiteral("搜索到 \u20687\u2069 资源");
    const QString everything = QStringLiteral("搜索到 \u206845\u2069 资源");
    // Page 1 of a keyword search for 中; the t value, the Combo1 index, is appended per row.
    const QString chinese = QStringLiteral("/admin_upload.php?page=1&q=%E4%B8%AD&t=");

    QTest::newRow("next and previous across three pages")
        << QList<Step>{{.action = Action::Next,
                        .target = QStringLiteral("/admin_upload.php?page=2"),
                        .page = 2,
                        .next = true,
                        .previous = true,
                        .countLine = whole},
                       {.action = Action::Next,
                        .target = QStringLiteral("/admin_upload.php?page=3"),
                        .page = 3,
                        .next = false,
                        .previous = true,
                        .countLine = whole},
                       {.action = Action::Previous,
                        .target = QStringLiteral("/admin_upload.php?page=2"),
                        .page = 2,
                        .next = true,
                        .previous = true,
                        .countLine = whole},
                       {.action = Action::Previous,
                        .target = QStringLiteral("/admin_upload.php?page=1"),
                        .page = 1,
                        .next = true,
                        .previous = false,
                        .countLine = whole}};
    // "  中 " is trimmed before encoding, so q carries only %E4%B8%AD, and t=0 comes from
    // searchType 0.
    QTest::newRow("search by category, spaces at both ends")
        << QList<Step>{{.action = Action::Search,
                        .searchType = 0,
                        .typed = QStringLiteral("  中 "),
                        .target = chinese + u'0',
                        .next = true,
                        .countLine = found}};
    QTest::newRow("search by title with Enter") << QList<Step>{{.action = Action::EnterInBox,
                                                                .searchType = 1,
                                                                .typed = QStringLiteral(" 中"),
                                                                .target = chinese + u'1',
                                                                .next = true,
                                                                .countLine = found}};
    // The # is sent as %23 in q instead of ending the query as a fragment.
    QTest::newRow("a # in the keyword stays in the query")
        << QList<Step>{{.action = Action::Search,
                        .typed = QStringLiteral("C#"),
                        .target = QStringLiteral("/admin_upload.php?page=1&q=C%23&t=1"),
                        .next = true,
                        .countLine = found}};
    QTest::newRow("search with the prompt untouched") << QList<Step>{
        {.action = Action::Search,
         .untouched = true,
         .target = QStringLiteral("/admin_upload.php?page=1&q=") + Prompt + QStringLiteral("&t=1"),
         .next = true,
         .countLine = found}};
    // A refresh sends an empty q with the current type, resets to page 1, and the count line takes
    // the search wording with the full 45.
    QTest::newRow("refresh") << QList<Step>{
        {.action = Action::Refresh,
         .searchType = 0,
         .target = QStringLiteral("/admin_upload.php?page=1&q=&t=0"),
         .next = true,
         .countLine = everything}};
    // A keyword search sets up paging over its own results; only a refresh ends that, and the Next
    // after it goes back to plain "page=2".
    QTest::newRow("paging walks a keyword search until a refresh") << QList<Step>{
        {.action = Action::Search,
         .typed = QStringLiteral("中"),
         .target = chinese + u'1',
         .next = true,
         .countLine = found},
        // Box and type change after the search: paging still walks the search that ran.
        {.action = Action::Next,
         .searchType = 0,
         .typed = QStringLiteral("other"),
         .target = QStringLiteral("/admin_upload.php?page=2&q=%E4%B8%AD&t=1"),
         .page = 2,
         .next = false,
         .previous = true,
         .countLine = found},
        {.action = Action::Previous,
         .target = chinese + u'1',
         .page = 1,
         .next = true,
         .previous = false,
         .countLine = found},
        {.action = Action::Refresh,
         .target = QStringLiteral("/admin_upload.php?page=1&q=&t=1"),
         .next = true,
         .countLine = everything},
        {.action = Action::Next,
         .target = QStringLiteral("/admin_upload.php?page=2"),
         .page = 2,
         .next = true,
         .previous = true,
         .countLine = whole}};
}

void TestMainWindow::perform(MainControls &controls, const Step &step)
{
    // An empty typed leaves the box as it was, the case named by untouched.
    if (!step.typed.isEmpty()) {
        QTest::mouseClick(controls.textsou, Qt::LeftButton); // empties the box
        // Chinese arrives through the input method, committed as a whole.
        QInputMethodEvent typing;
        typing.setCommitString(step.typed);
        QApplication::sendEvent(controls.textsou, &typing);
    }
    // The combo is set on every step, so paging steps show that Next and Previous ignore a type
    // changed after the search.
    controls.Combo1->setCurrentIndex(step.searchType);
    switch (step.action) {
    case Action::Next:
        QTest::mouseClick(controls.Hou, Qt::LeftButton);
        break;
    case Action::Previous:
        QTest::mouseClick(controls.Qian, Qt::LeftButton);
        break;
    case Action::Search:
        QTest::mouseClick(controls.SoSo, Qt::LeftButton);
        break;
    case Action::EnterInBox:
        QTest::keyClick(controls.textsou, Qt::Key_Return);
        break;
    case Action::Refresh:
        QTest::mouseClick(controls.ShuaXin, Qt::LeftButton);
        break;
    }
}

// expected grows by one target per step, so a step that sends no request, or more than one, fails
// the next comparison.
void TestMainWindow::requestTargets()
{
    QFETCH(QList<Step>, steps);

    ScriptedHttpServer server(catalogueReply);
    const auto window = openMain(testSettings(server.baseUrl(), nullptr));
    MainControls controls(*window);
    QStringList expected{QStringLiteral("/admin_upload.php?page=1")};
    QCOMPARE(catalogueTargets(server), expected);

    for (const Step &step : steps) {
        perform(controls, step);
        expected.append(step.target);
        QCOMPARE(catalogueTargets(server), expected);
        QCOMPARE(window->currentPage(), step.page);
        QCOMPARE(controls.Hou->isEnabled(), step.next);
        QCOMPARE(controls.Qian->isEnabled(), step.previous);
        QCOMPARE(controls.JiLu_Text->text(), step.countLine);
        // The list shows the page that was asked for.
        QCOMPARE(controls.ListView->CellText(0, Protocol::Title),
                 QStringLiteral("标题") + step.target.section(u'?', 1) + QStringLiteral("-0"));
        // After a refresh the box holds a single space.
        if (step.action == Action::Refresh)
            QCOMPARE(controls.textsou->text(), QStringLiteral(" "));
    }
}

void TestMainWindow::failedRequestChangesOnlyCountLine_data()
{
    QTest::addColumn<ScriptedHttpServer::Reply>("failure");
    QTest::addColumn<bool>("pressEscape");
    QTest::addColumn<QString>("reason");

    // Each row makes page 2 fail in one way. The two 3 s delays run past the 700 ms given to
    // testSettings, one of them cut short by Esc first. Two conflicting Content-Length headers are
    // sent, and a body stops well short of its declared 90 bytes.
    QTest::newRow("status 404") << ScriptedHttpServer::Reply{.status = 404} << false
                                << QStringLiteral("请求失败：服务器返回 404");
    QTest::newRow("time-out") << ScriptedHttpServer::Reply{.delay = 3s} << false
                              << QStringLiteral("请求失败：请求超时");
    QTest::newRow("cancelled with Esc")
        << ScriptedHttpServer::Reply{.delay = 3s} << true << QStringLiteral("请求已取消");
    QTest::newRow("two different lengths")
        << ScriptedHttpServer::Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"
                                            "Content-Length: 9\r\n\r\n"}
        << false << QStringLiteral("请求失败：响应长度无效");
    QTest::newRow("closed in the middle of the body")
        << ScriptedHttpServer::Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\na\x02"}
        << false << QStringLiteral("请求失败：传输中断");
}

void TestMainWindow::failedRequestChangesOnlyCountLine()
{
    QFETCH(ScriptedHttpServer::Reply, failure);
    QFETCH(bool, pressEscape);
    QFETCH(QString, reason);

    // Page 2 fails the first time it is asked for.
    ScriptedHttpServer server([failure](const QString &target, int timesAsked) {
        if (target == u"/admin_upload.php?page=2" && timesAsked == 1)
            return failure;
        return catalogueReply(target, timesAsked);
    });
    const auto window = openMain(testSettings(server.baseUrl(), nullptr, 700ms));
    const MainControls controls(*window);
    const auto *transfer = window->findChild<Platform::HttpTransfer *>();
    QVERIFY(transfer);

    // Taken after the start-up listing so the test can show that the failure changes nothing but
    // the count line.
    const QStringList rowBefore = controls.rowCells(0);
    const QStringList addressesBefore = controls.items(controls.List3);
    const auto bytesBefore = window->responseBytes();

    // While the request waits: a busy cursor, clicks are dropped, Esc cancels.
    bool sawWait = false;
    bool busyCursor = false;
    QTimer during;
    during.setSingleShot(true);
    // Fires 150 ms into the Hou click's wait; if the failure has already come (the 404 row may),
    // isBusy is false and the checks below are skipped.
    connect(&during, &QTimer::timeout, this, [&] {
        if (!transfer->isBusy())
            return;
        sawWait = true;
        busyCursor = QGuiApplication::overrideCursor() &&
                     QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
        // These clicks reach the buttons during the wait; the spies below prove they were dropped,
        // since only the first Hou click is counted.
        QTest::mouseClick(controls.Hou, Qt::LeftButton);
        QTest::mouseClick(controls.ShuaXin, Qt::LeftButton);
        if (pressEscape)
            QTest::keyClick(controls.ListView, Qt::Key_Escape);
    });
    during.start(150ms);
    QSignalSpy nextClicks(controls.Hou, &QPushButton::clicked);
    QSignalSpy refreshClicks(controls.ShuaXin, &QPushButton::clicked);
    QTest::mouseClick(controls.Hou, Qt::LeftButton);
    // The clicks made while the request waited went nowhere.
    QCOMPARE(nextClicks.count(), 1);
    QCOMPARE(refreshClicks.count(), 0);
    // The prompt is still in the box, so the dropped Refresh never ran.
    QCOMPARE(controls.textsou->text(), QStringLiteral("请输入关键字"));

    QCOMPARE(controls.JiLu_Text->text(), reason);
    QCOMPARE(controls.rowCells(0), rowBefore);
    QCOMPARE(controls.items(controls.List3), addressesBefore);
    QCOMPARE(window->currentPage(), 1);
    QVERIFY(controls.Hou->isEnabled());
    QVERIFY(!controls.Qian->isEnabled());
    QCOMPARE(window->responseBytes(), bytesBefore);
    QVERIFY(!window->keywordPaging());
    // Only delayed replies are sure to be pending when the timer fires, so the busy checks apply
    // just to them.
    if (failure.delay > 0ms) {
        QVERIFY(sawWait);
        QVERIFY(busyCursor);
    }
    // The busy cursor is removed on every failure path.
    QVERIFY(!QGuiApplication::overrideCursor());

    // The next click asks for the page that failed. (Qt itself may have sent a request again
    // whose connection closed early, so page 2 may have been asked for more than twice.)
    QTest::mouseClick(controls.Hou, Qt::LeftButton);
    const QStringList targets = catalogueTargets(server);
    // The first request is page 1 and every later one page 2, with at least the failed attempt and
    // the retry.
    const bool pageTwoAgain =
        targets.size() >= 3 && targets.first() == u"/admin_upload.php?page=1" &&
        std::all_of(targets.begin() + 1, targets.end(),
                    [](const QString &target) { return target == u"/admin_upload.php?page=2"; });
    QVERIFY2(pageTwoAgain, qPrintable(targets.join(u' ')));
    QCOMPARE(window->currentPage(), 2);
    QCOMPARE(controls.JiLu_Text->text(), QStringLiteral("当前共有 \u206845\u2069 资源"));
}

void TestMainWindow::cellsPerHandler_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QStringList>("addresses");

    // A seven-field record; index 4 holds the address text that goes to column 4 or only to List3.
    const QStringList full{QStringLiteral("软件"),
                           QStringLiteral("标题"),
                           QStringLiteral("密码"),
                           QStringLiteral("2026-05-01"),
                           QStringLiteral("网盘/*/https://a/1/**/"),
                           QStringLiteral("17"),
                           QStringLiteral("https://a/d/17")};
    QStringList withoutAddress = full;
    withoutAddress[4].clear();
    const QStringList threeFields{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const QStringList threeShown{
        QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), {}, {}, {}, {}};
    // Count "2" and pages "3", so Hou stays enabled whatever the listing.
    const QByteArray twoRecords =
        catalogueBody({full, full}, QStringLiteral("2"), QStringLiteral("3"));

    // Paging shows the address in column 4; a search leaves the column empty, yet both fill List3.
    QTest::newRow("paging fills column 4")
        << twoRecords << Action::Next << QList<QStringList>{full, full}
        << QStringList{full[4], full[4]};
    QTest::newRow("search leaves column 4 empty")
        << twoRecords << Action::Search << QList<QStringList>{withoutAddress, withoutAddress}
        << QStringList{full[4], full[4]};
    // A record with three fields is padded to seven empty-filled cells and stores an empty
    // address, and the full record after it still parses in place.
    QTest::newRow("three-field record keeps the rows after it matched")
        << catalogueBody({threeFields, full}, QStringLiteral("2"), QStringLiteral("1"))
        << Action::Refresh << QList<QStringList>{threeShown, withoutAddress}
        << QStringList{QString(), full[4]};
    QTest::newRow("empty record gives no row")
        << QByteArray("a\x01\x01" + catalogueBody({full}, {}, {})) << Action::Next
        << QList<QStringList>{{QStringLiteral("a"), {}, {}, {}, {}, {}, {}}, full}
        << QStringList{QString(), full[4]};
    QStringList withBom = full;
    // The decoded byte-order mark is not stripped; it stays as U+FEFF at the start of the first
    // cell.
    withBom[0].prepend(QChar(0xFEFF));
    QTest::newRow("byte-order mark stays in the first cell")
        << QByteArray("\xEF\xBB\xBF" + twoRecords) << Action::Next
        << QList<QStringList>{withBom, full} << QStringList{full[4], full[4]};
}

void TestMainWindow::listingWithoutCountRestoresCountLine()
{
    ScriptedHttpServer server([](const QString &target, int timesAsked) {
        // Page 2 answers 500 the first time, then a one-record body without a count.
        if (!target.contains(u"page=2"))
            return catalogueReply(target, timesAsked);
        if (timesAsked == 1)
            return ScriptedHttpServer::Reply{.status = 500};
        // One record and an empty tail: no count at all.
        return ScriptedHttpServer::Reply{.body = QByteArray("a\x02"
                                                            "b\x01?TtbBa?")};
    });
    const auto window = openMain(testSettings(server.baseUrl(), nullptr));
    const MainControls controls(*window);
    // The line from start-up; a listing that carries no count must bring this back instead of
    // keeping the error text.
    const QString shown = controls.JiLu_Text->text();

    QTest::mouseClick(controls.Hou, Qt::LeftButton);
    QCOMPARE(controls.JiLu_Text->text(), QStringLiteral("请求失败：服务器返回 500"));
    QTest::mouseClick(controls.Hou, Qt::LeftButton);
    QCOMPARE(controls.rowCells(0).first(), QStringLiteral("a"));
    QCOMPARE(controls.JiLu_Text->text(), shown);
}

void TestMainWindow::cellsPerHandler()
{
    QFETCH(QByteArray, body);
    QFETCH(Action, action);
    QFETCH(QList<QStringList>, rows);
    QFETCH(QStringList, addresses);

    ScriptedHttpServer server([&body](const QString &target, int) {
        return target.startsWith(u"/admin_upload.php") ? ScriptedHttpServer::Reply{.body = body}
                                                       : pageReply(target);
    });
    const auto window = openMain(testSettings(server.baseUrl(), nullptr));
    MainControls controls(*window);
    controls.Hou->setEnabled(true); // whatever the start-up page said
    // untouched leaves the box as opened, so Search and Refresh send whatever it holds without
    // typing.
    perform(controls, Step{.action = action, .untouched = true});

    // Start-up plus exactly one request from the action.
    QCOMPARE(catalogueTargets(server).size(), 2);
    QCOMPARE(controls.ListView->RowCount(), rows.size());
    for (int row = 0; row < rows.size(); ++row)
        QCOMPARE(controls.rowCells(row), rows[row]);
    QCOMPARE(controls.items(controls.List3), addresses);
}

void TestMainWindow::pageHoldsAtMost32767Rows()
{
    QList<QStringList> records;
    // 40000 records exceed ResourceList::MaxRows; rows past the cap go to neither the list nor
    // List3.
    for (int i = 0; i < 40000; ++i)
        records.append(sampleRecord(QStringLiteral("big"), i));
    const QByteArray body = catalogueBody(records, QStringLiteral("40000"), QStringLiteral("1"));
    ScriptedHttpServer server([&body](const QString &target, int) {
        return target.startsWith(u"/admin_upload.php") ? ScriptedHttpServer::Reply{.body = body}
                                                       : pageReply(target);
    });
    const auto window = openMain(testSettings(server.baseUrl(), nullptr));
    const MainControls controls(*window);

    // The count line shows the server's 40000 whatever the cap; the second check shows that
    // filling the list does not rewrite it.
    QCOMPARE(controls.JiLu_Text->text(), QStringLiteral("Dorvane已分享 \u206840000\u2069 个资源"));
    QCOMPARE(controls.ListView->RowCount(), ResourceList::MaxRows);
    QCOMPARE(controls.List3->count(), int(ResourceList::MaxRows));
    const int last = ResourceList::MaxRows - 1;
    // CellText takes a qint16 row, so the last index is narrowed.
    QCOMPARE(controls.ListView->CellText(qint16(last), Protocol::Title), records[last][1]);
    QCOMPARE(controls.List3->text(last), records[last][4]);
    QCOMPARE(controls.JiLu_Text->text(), QStringLiteral("Dorvane已分享 \u206840000\u2069 个资源"));
}

void TestMainWindow::picture()
{
    ScriptedHttpServer server(catalogueReply);
    MainSettings settings = testSettings(server.baseUrl(), nullptr);
    settings.skinFile = QStringLiteral(DORVANE_SKIN_FILE);
    const auto window = openMain(std::move(settings));
    const MainControls controls(*window);
    // The skin is an application-wide style sheet, so it is removed even on failure to keep it out
    // of later tests.
    const auto dropSkin = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    QVERIFY(!qApp->styleSheet().isEmpty());

    const QImage picture = window->grab().toImage();
    const auto countPixels = [&picture](QRect area, auto &&test) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                count += test(picture.pixelColor(x, y)) ? 1 : 0;
        }
        return count;
    };
    // Rough colour classes for painted pixels: strong red with little green or blue, and anything
    // with lightness under 110.
    const auto red = [](QColor c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; };
    const auto dark = [](QColor c) { return c.lightness() < 110; };

    // The count line's text is red.
    const QRect countLine = controls.JiLu_Text->geometry();
    QVERIFY(countPixels(countLine, red) > 30);

    // The header row sits at the top of the list and carries the captions in dark text; the
    // first row below it is not red.
    const auto *rows = qobject_cast<QTableView *>(controls.listRows());
    QVERIFY(rows);
    const QHeaderView *header = rows->horizontalHeader();
    QVERIFY(header && header->isVisible());
    const QRect headerArea(header->mapTo(window.get(), QPoint(0, 0)), header->size());
    // The header must start within 8 px of the list's top edge.
    QVERIFY(headerArea.top() < controls.ListView->geometry().top() + 8);
    // The adjustment keeps only the header's leftmost 110 px, where the first captions are drawn.
    QVERIFY(countPixels(headerArea.adjusted(0, 0, -header->width() + 110, 0), dark) > 20);
    QCOMPARE(countPixels(headerArea, red), 0);
}

void TestMainWindow::darkPaletteContrast_data()
{
    QTest::addColumn<bool>("skinned");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("row"); // of the list; -1: the whole control

    // Every control is measured both with the skin and with the bare palette.
    for (const bool skinned : {true, false}) {
        const char *look = skinned ? "skin" : "no skin";
        QTest::addRow("%s, list row", look) << skinned << u"ListView"_s << 0;
        QTest::addRow("%s, alternate list row", look) << skinned << u"ListView"_s << 1;
        QTest::addRow("%s, download method", look) << skinned << u"List1"_s << 0;
        QTest::addRow("%s, download caption", look) << skinned << u"Label1"_s << -1;
        QTest::addRow("%s, search button", look) << skinned << u"SoSo"_s << -1;
        QTest::addRow("%s, keyword box", look) << skinned << u"textsou"_s << -1;
    }
}

// Under a dark desktop palette every text reads against what it is drawn on.
void TestMainWindow::darkPaletteContrast()
{
    QFETCH(bool, skinned);
    QFETCH(QString, control);
    QFETCH(int, row);

    const QPalette before = QApplication::palette();
    QApplication::setPalette(darkPalette());
    // Palette and style sheet are restored even when a check fails.
    const auto restore = qScopeGuard([&before] {
        qApp->setStyleSheet(QString());
        QApplication::setPalette(before);
    });
    ScriptedHttpServer server([](const QString &target, int) {
        if (!target.startsWith(u"/admin_upload.php"))
            return pageReply(target);
        QStringList record = sampleRecord(u"dark"_s, 0);
        record[4] = u"网盘下载/*/https://pan.example/1/**/"_s;
        return ScriptedHttpServer::Reply{
            .body = catalogueBody({record, sampleRecord(u"dark"_s, 1)}, u"2"_s, u"1"_s)};
    });
    MainSettings settings = testSettings(server.baseUrl(), nullptr);
    if (skinned)
        settings.skinFile = QStringLiteral(DORVANE_SKIN_FILE);
    const auto window = openMain(std::move(settings));
    const MainControls controls(*window);
    // Fill List1 from the first row.
    QAbstractItemView *rows = controls.listRows();
    // The view's current row is set and RowSelected emitted as a real selection would, which fills
    // List1.
    rows->setCurrentIndex(rows->model()->index(0, 0));
    Q_EMIT controls.ListView->RowSelected(0);
    QCOMPARE(controls.List1->count(), 1);
    // Lets the pending repaints run so the grabs show the new state.
    QApplication::processEvents();

    auto *widget = window->findChild<QWidget *>(control);
    QVERIFY(widget);
    QRect area;
    QImage picture;
    if (control == u"ListView") {
        // A row that is neither selected nor current.
        rows->clearSelection();
        rows->setCurrentIndex({});
        picture = rows->viewport()->grab().toImage();
        // Column 1 of the row, shrunk by 1 px on each side to leave out grid lines.
        area = rows->visualRect(rows->model()->index(row, 1)).adjusted(1, 1, -1, -1);
    } else if (control == u"List1") {
        controls.List1->clearSelection();
        picture = controls.List1->viewport()->grab().toImage();
        area = controls.List1->visualItemRect(controls.List1->item(row)).adjusted(1, 1, -1, -1);
    } else {
        // As drawn in the window, over whatever the window paints behind it.
        picture = window->grab().toImage();
        // Inset by 3 px to leave out the control's frame and measure only its inside.
        area = QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size())
                   .adjusted(3, 3, -3, -3);
    }
    // Grabs are in device pixels; e.g. at ratio 2 a logical rect at (10,10) of 50x20 becomes
    // (20,20) of 100x40.
    const qreal scale = picture.devicePixelRatio();
    area =
        QRect((QPointF(area.topLeft()) * scale).toPoint(), (QSizeF(area.size()) * scale).toSize());
    const double ratio = textContrast(picture, area.intersected(picture.rect()));
    // 4.5 is the WCAG minimum for normal-size text.
    QVERIFY2(ratio >= 4.5, qPrintable(u"contrast %1"_s.arg(ratio)));
}

void TestMainWindow::keyboardFocusShows_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("resource list") << u"ListView"_s;
    QTest::newRow("download methods") << u"List1"_s;
}

// A list with keyboard focus looks different from the same list without it.
void TestMainWindow::keyboardFocusShows()
{
    QFETCH(QString, control);

    ScriptedHttpServer server([](const QString &target, int) {
        if (!target.startsWith(u"/admin_upload.php"))
            return pageReply(target);
        // One record with an address, so List1 has an item to draw both with and without focus.
        QStringList record = sampleRecord(u"focus"_s, 0);
        record[4] = u"网盘/*/https://pan.example/1/**/"_s;
        return ScriptedHttpServer::Reply{.body = catalogueBody({record}, u"1"_s, u"1"_s)};
    });
    MainSettings settings = testSettings(server.baseUrl(), nullptr);
    settings.skinFile = QStringLiteral(DORVANE_SKIN_FILE);
    const auto window = openMain(std::move(settings));
    const auto dropSkin = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    const MainControls controls(*window);
    Q_EMIT controls.ListView->RowSelected(0);
    QCOMPARE(controls.List1->count(), 1);

    auto *widget = window->findChild<QWidget *>(control);
    // Focus is moved to another control first, so the first grab shows the list without keyboard
    // focus.
    controls.Combo1->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage unfocused = widget->grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    // A view may pass focus to a proxy, which counts as the list having it.
    QVERIFY(widget->hasFocus() || widget->focusProxy()->hasFocus());
    QApplication::processEvents();
    const QImage focused = widget->grab().toImage();
    int changed = 0;
    // Both grabs come from the same widget, so they have the same size and can be compared pixel
    // by pixel.
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x)
            changed += focused.pixel(x, y) != unfocused.pixel(x, y) ? 1 : 0;
    }
    // More than a few pixels: a frame, not a stray one.
    QVERIFY2(changed > 100, qPrintable(QString::number(changed)));
}

void TestMainWindow::countLineShowsServerTextAsText_data()
{
    QTest::addColumn<QString>("countText");
    // The count text as it must appear between the isolates: unchanged, except that an over-long
    // count is cut to 100 characters plus an ellipsis.
    QTest::addColumn<QString>("shown"); // the count as the line shows it

    QTest::newRow("bold markup") << QStringLiteral("<b>9</b>") << QStringLiteral("<b>9</b>");
    QTest::newRow("image of a local file")
        << QStringLiteral("<img src=\"%1\">") << QStringLiteral("<img src=\"%1\">");
    QTest::newRow("device that never ends")
        << QStringLiteral("<img src=\"/dev/zero\">") << QStringLiteral("<img src=\"/dev/zero\">");
    QTest::newRow("direction override") << QStringLiteral("a\u202Eb") << QStringLiteral("a\u202Eb");
    QTest::newRow("20 MB of count")
        << QString(20'000'000, u'9') << QString(100, u'9') + QStringLiteral("…");
}

// What a server writes is shown as it is written: no markup, no file read, no unbounded line.
void TestMainWindow::countLineShowsServerTextAsText()
{
    QFETCH(QString, countText);
    QFETCH(QString, shown);

    // A picture that markup would show: solid blue, found by its pixels.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("blue.png"));
    QImage blue(40, 12, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    QVERIFY(blue.save(picture));
    // Only the local-file row has %1, filled with the temporary image's path in both the sent and
    // the expected text.
    if (countText.contains(u"%1")) {
        countText = countText.arg(picture);
        shown = shown.arg(picture);
    }

    const QByteArray body =
        catalogueBody({sampleRecord(QStringLiteral("p"), 0)}, countText, QStringLiteral("1"));
    ScriptedHttpServer server([&body](const QString &target, int) {
        return target.startsWith(u"/admin_upload.php") ? ScriptedHttpServer::Reply{.body = body}
                                                       : pageReply(target);
    });
    const auto window = openMain(testSettings(server.baseUrl(), nullptr));
    const MainControls controls(*window);

    // Plain text, so tags are shown as characters and no image source is ever loaded.
    QCOMPARE(controls.JiLu_Text->textFormat(), Qt::PlainText);
    QCOMPARE(controls.JiLu_Text->text(),
             QStringLiteral("Dorvane已分享 \u2068") + shown + QStringLiteral("\u2069 个资源"));
    const QImage painted = controls.JiLu_Text->grab().toImage();
    // Not one pure-blue pixel may be painted, so the picture was never drawn.
    for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x)
            QVERIFY(painted.pixelColor(x, y) != QColor(Qt::blue));
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
