/*
 * Tests what the main window does when the user picks a catalogue row and then one of its download
 * choices. SelectionCatalogue scripts the HTTP server so that page 1 holds a row with earlier
 * choices followed by the row under test, and page 2 holds other rows. Each test opens the window
 * through openMain with testSettings, and the list passed as testSettings' second argument
 * collects every address the window opens. clickRow and clickItem drive the views with real mouse
 * clicks, and elementCentre polls the description page through JavaScript. The checks read the
 * labels in List1, the addresses in List2, the whole field in HaunCun_Text, the count line
 * JiLu_Text and the handed-off addresses.
 */
#include "main_window_fixture.h"

#include "catalogue/address_list.h"
#include "catalogue/resource_list.h"
#include "catalogue_bodies.h"
#include "stand_in_program.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Choices field of row 0 on page 1: one label with one address. Choosing row 0 lists this, so a
// later choice of row 1 must replace it rather than add to it.
const QString PreviousChoices = QStringLiteral("前一个/*/https://prev.example/1/**/");

// Page 1: a row with choices, then the row under test; page 2: other rows.
struct SelectionCatalogue
{
    // Root of the server, used to build the detail/ addresses of the description pages.
    QString baseUrl;
    // Choices field written into field 4 of row 1, the row under test.
    QString choices;
    // When false, row 1's field 6 is empty, so no description page is requested for it.
    bool withDescription = true;

    // The int argument is not used. Only /admin_upload.php targets get a catalogue, and all others
    // go to pageReply. A target ending in page=1 gets the two rows with choices, and any other
    // page gets two rows made from "q".
    ScriptedHttpServer::Reply operator()(const QString &target, int) const
    {
        if (!target.startsWith(u"/admin_upload.php"))
            return pageReply(target);
        const bool firstPage = target.endsWith(u"page=1");
        QStringList previous =
            sampleRecord(QStringLiteral("p"), 0, baseUrl + QStringLiteral("detail/0"));
        QStringList chosen = sampleRecord(QStringLiteral("p"), 1);
        // Field 4 holds the choices; it is the text that HaunCun_Text shows once the row is
        // chosen.
        previous[4] = PreviousChoices;
        chosen[4] = choices;
        // Field 6 is the description page address, which the window loads when the row is chosen.
        chosen[6] = withDescription ? baseUrl + QStringLiteral("detail/1") : QString();
        QList<QStringList> records{previous, chosen};
        // Page 2's rows carry none of page 1's choices, so the page-change check sees whether
        // List1 keeps the earlier choice.
        if (!firstPage)
            records = {sampleRecord(QStringLiteral("q"), 0), sampleRecord(QStringLiteral("q"), 1)};
        return {.body = catalogueBody(records, QStringLiteral("4"), QStringLiteral("2"))};
    }
};

// Clicks the centre of the row's Title cell in the visible list, so the choice goes through the
// same mouse path a user takes.
void clickRow(const MainControls &controls, int row)
{
    QAbstractItemView *view = controls.listRows();
    const QRect rect = view->visualRect(view->model()->index(row, Protocol::Title));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

// Clicks a download list item by mouse, as the user would.
void clickItem(QAbstractItemView *list, int row)
{
    // Bring the item's top into view and click there.
    const QModelIndex item = list->model()->index(row, Protocol::Category);
    // With the item scrolled to the top, a point 2 pixels inside its top-left corner lies in the
    // viewport even when the item is larger than the viewport and its centre would not.
    list->scrollTo(item, QAbstractItemView::PositionAtTop);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(item).topLeft() + QPoint(2, 2));
}

// Where an element of the page sits, once the page has it; nothing after 20 s without it.
std::optional<QPoint> elementCentre(QWebEngineView *web, const char *id)
{
    // The script returns null while the element is absent; otherwise it returns the centre of the
    // element's bounding box in the page's viewport coordinates.
    const QString script =
        QStringLiteral("(() => { const e = document.getElementById('%1');"
                       " if (!e) return null; const r = e.getBoundingClientRect();"
                       " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
            .arg(QLatin1StringView(id));
    // One deadline of 20 seconds covers every attempt, both the wait for each answer and the
    // pauses between attempts.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Empty until the page's callback delivers a result; null or any other value that is not a
        // two-item list counts as not found yet.
        std::optional<QVariant> answer;
        web->page()->runJavaScript(script, [&answer](const QVariant &result) { answer = result; });
        // runJavaScript answers through the event loop, so the loop waits in 20 ms steps to let it
        // run.
        while (!answer && !deadline.hasExpired())
            QTest::qWait(20);
        const QVariantList xy = answer ? answer->toList() : QVariantList();
        if (xy.size() == 2)
            return QPoint(qRound(xy[0].toDouble()), qRound(xy[1].toDouble()));
        // The element may not be on the page yet; wait 50 ms and ask again.
        QTest::qWait(50);
    }
    return std::nullopt;
}

} // namespace

class TestMainSelection : public QObject
{
    Q_OBJECT

public:
    // Qt WebEngine needs this attribute set before the application object exists; QTEST_MAIN calls
    // initMain before it creates one.
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

private Q_SLOTS:
    void choosingRow_data();
    void choosingRow();
    void list3ClickFillsAddressBox();
    void longFieldsAreKeptWhole_data();
    void longFieldsAreKeptWhole();
    void choiceNotOpenedTellsUser_data();
    void choiceNotOpenedTellsUser();
    void linksInDescriptionPageGoToDesktop();
    void failedLaunchTellsUser_data();
    void failedLaunchTellsUser();
    void downloadMenu_data();
    void downloadMenu();
};

void TestMainSelection::choosingRow_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("withDescription");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("urls");
    // Addresses opened when every label is chosen in turn. Labels with an empty or refused address
    // add nothing, so this list can be shorter than urls.
    QTest::addColumn<QStringList>("opened"); // picking every label in turn

    QTest::newRow("two choices in order")
        << QStringLiteral("网盘/*/https://pan.example/s/1/**/磁力/*/magnet:?xt=urn:btih:abc/**/")
        << true << QStringList{QStringLiteral("网盘"), QStringLiteral("磁力")}
        << QStringList{QStringLiteral("https://pan.example/s/1"),
                       QStringLiteral("magnet:?xt=urn:btih:abc")}
        << QStringList{QStringLiteral("https://pan.example/s/1"),
                       QStringLiteral("magnet:?xt=urn:btih:abc")};
    QTest::newRow("unterminated last choice")
        << QStringLiteral("A/*/https://a.example/1/**/B/*/https://a.example/2") << true
        << QStringList{QStringLiteral("A")} << QStringList{QStringLiteral("https://a.example/1")}
        << QStringList{QStringLiteral("https://a.example/1")};
    QTest::newRow("empty field") << QString() << true << QStringList() << QStringList()
                                 << QStringList();
    QTest::newRow("field without terminator") << QStringLiteral("A/*/https://a.example/1") << true
                                              << QStringList() << QStringList() << QStringList();
    QTest::newRow("separator twice") << QStringLiteral("A/*/ftp://files.example/a.zip/*/rest/**/")
                                     << true << QStringList{QStringLiteral("A")}
                                     << QStringList{QStringLiteral("ftp://files.example/a.zip")}
                                     << QStringList{QStringLiteral("ftp://files.example/a.zip")};
    QTest::newRow("choice without separator keeps the lists in step")
        << QStringLiteral("说明/**/B/*/https://b.example/2/**/") << true
        << QStringList{QStringLiteral("说明"), QStringLiteral("B")}
        << QStringList{QString(), QStringLiteral("https://b.example/2")}
        << QStringList{QStringLiteral("https://b.example/2")};
    // A file address, a script address and a relative one are listed, but none of them is opened.
    QTest::newRow("refused addresses open nothing")
        << QStringLiteral(
               "本地/*/file:///etc/passwd/**/脚本/*/javascript:alert(1)/**/相对/*/a.zip/**/")
        << true
        << QStringList{QStringLiteral("本地"), QStringLiteral("脚本"), QStringLiteral("相对")}
        << QStringList{QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
                       QStringLiteral("a.zip")}
        << QStringList();
    QTest::newRow("no description page")
        << QStringLiteral("A/*/https://a.example/1/**/") << false
        << QStringList{QStringLiteral("A")} << QStringList{QStringLiteral("https://a.example/1")}
        << QStringList{QStringLiteral("https://a.example/1")};
}

// Chooses row 0 and then row 1, opens each label of row 1, goes to page 2 and opens every label
// again.
void TestMainSelection::choosingRow()
{
    QFETCH(QString, field);
    QFETCH(bool, withDescription);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, urls);
    QFETCH(QStringList, opened);

    ScriptedHttpServer server;
    server.setScript(SelectionCatalogue{server.baseUrl(), field, withDescription});
    QStringList handedOff;
    const auto window = openMain(testSettings(server.baseUrl(), &handedOff));
    const MainControls controls(*window);
    // Nothing is chosen yet, so the working box is empty.
    QVERIFY(controls.HaunCun_Text->text().isEmpty());

    // First a row with choices, then the row under test replaces them.
    clickRow(controls, 0);
    QCOMPARE(controls.items(controls.List1), QStringList{QStringLiteral("前一个")});
    clickRow(controls, 1);
    QCOMPARE(window->selectedRow(), 1);
    QCOMPARE(controls.HaunCun_Text->text(), field);
    QCOMPARE(controls.items(controls.List1), labels);
    QCOMPARE(controls.items(controls.List2), urls);
    // The description page is fetched after the row is chosen, so the server's log is polled for
    // up to 20 seconds.
    if (withDescription)
        QTRY_VERIFY_WITH_TIMEOUT(server.targets().contains(QStringLiteral("/detail/1")), 20000);
    // Choosing a row and loading its description opens none of its addresses.
    QVERIFY(handedOff.isEmpty());

    // Moving the focus into the list chooses nothing.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    controls.List1->setFocus(Qt::TabFocusReason);
    QVERIFY(controls.List1->hasFocus());
    QVERIFY(handedOff.isEmpty());

    // The first label by mouse, the others with the arrow key.
    for (int i = 0; i < labels.size(); ++i) {
        if (i == 0)
            clickItem(controls.List1, 0);
        else
            QTest::keyClick(controls.List1, Qt::Key_Down);
    }
    QCOMPARE(handedOff, opened);

    // A page change leaves the choices listed and usable; a click on each opens it again.
    QTest::mouseClick(controls.Hou, Qt::LeftButton);
    // The first Title cell of page 2 shows that the page change has finished before the lists are
    // checked.
    QCOMPARE(controls.ListView->CellText(0, Protocol::Title), QStringLiteral("标题q-0"));
    QCOMPARE(controls.items(controls.List1), labels);
    QCOMPARE(controls.items(controls.List2), urls);
    handedOff.clear();
    // Each label is clicked in order. The result must equal opened again, so the choices still
    // work after the page change.
    for (int i = 0; i < labels.size(); ++i)
        clickItem(controls.List1, i);
    QCOMPARE(handedOff, opened);
}

// List3 keeps each row's whole choices field and is not shown; selecting a row in it copies that
// field into the working box.
void TestMainSelection::list3ClickFillsAddressBox()
{
    ScriptedHttpServer server;
    server.setScript(
        SelectionCatalogue{server.baseUrl(), QStringLiteral("X/*/https://x.example/**/")});
    const auto window = openMain(testSettings(server.baseUrl(), nullptr));
    const MainControls controls(*window);

    // The store is never shown, so only automation chooses in it, by selection.
    for (const int row : {1, 0}) {
        controls.List3->selectRow(row);
        QCOMPARE(controls.HaunCun_Text->text(), controls.List3->text(row));
    }
    QCOMPARE(controls.HaunCun_Text->text(), PreviousChoices);
}

void TestMainSelection::longFieldsAreKeptWhole_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("lastLabel");
    QTest::addColumn<QString>("lastUrl");

    // 5,000 distinct choices; the last label and address show that none were dropped.
    QString many;
    for (int i = 0; i < 5000; ++i)
        many += QStringLiteral("方式%1/*/https://mirror%1.example/资源.iso/**/").arg(i);
    QTest::newRow("5,000 choices") << many << QStringLiteral("方式4999")
                                   << QStringLiteral("https://mirror4999.example/资源.iso");
    // More than a list box indexes: the first 32,767 are listed, and reading stops there.
    QTest::newRow("a million terminators")
        << QStringLiteral("L/*/https://a.example/x/**/").repeated(1'000'000) << QStringLiteral("L")
        << QStringLiteral("https://a.example/x");
    // A single address of more than 100,000 characters, which must open uncut.
    const QString longUrl = QStringLiteral("magnet:?xt=urn:btih:") + QString(100'000, u'a');
    QTest::newRow("100,000-character address")
        << QStringLiteral("磁力/*/") + longUrl + QStringLiteral("/**/") << QStringLiteral("磁力")
        << longUrl;
}

// The working box holds the whole field, so every choice is listed and opens whole.
void TestMainSelection::longFieldsAreKeptWhole()
{
    QFETCH(QString, field);
    QFETCH(QString, lastLabel);
    QFETCH(QString, lastUrl);

    ScriptedHttpServer server;
    server.setScript(SelectionCatalogue{server.baseUrl(), field, false});
    QStringList handedOff;
    const auto window = openMain(testSettings(server.baseUrl(), &handedOff));
    const MainControls controls(*window);

    clickRow(controls, 1);
    QCOMPARE(controls.HaunCun_Text->text(), field);
    QCOMPARE(controls.List1->count(),
             std::min<qsizetype>(32767, field.count(QStringLiteral("/**/"))));
    // The labels and addresses stay in step even when the cap cuts the list.
    QCOMPARE(controls.List1->count(), controls.List2->count());
    QCOMPARE(controls.List1->item(controls.List1->count() - 1)->text(), lastLabel);
    QCOMPARE(controls.List2->item(controls.List2->count() - 1)->text(), lastUrl);

    // Making the last item current opens its address, which must arrive whole.
    controls.List1->setCurrentRow(controls.List1->count() - 1);
    QCOMPARE(handedOff, QStringList{lastUrl});
}

// Each row gives an address, what the opener returns and the count line expected after the address
// is chosen.
void TestMainSelection::choiceNotOpenedTellsUser_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("launches");
    QTest::addColumn<QString>("countLine");

    // In both of the first two rows the address is refused before the opener is called, so asked
    // stays empty even though the opener would succeed.
    QTest::newRow("local file through a wrapper")
        << QStringLiteral("view-source:file:///etc/passwd") << true
        << QStringLiteral("未打开：不支持的下载地址");
    QTest::newRow("direction override") << QStringLiteral("https://a.example/\u202Eosi.exe") << true
                                        << QStringLiteral("未打开：不支持的下载地址");
    // Here the opener is asked and returns false, which gives the second message.
    QTest::newRow("no program for it") << QStringLiteral("ed2k://|file|a.iso|1|AB|/") << false
                                       << QStringLiteral("未打开：系统找不到能打开此地址的程序");
}

void TestMainSelection::choiceNotOpenedTellsUser()
{
    QFETCH(QString, url);
    QFETCH(bool, launches);
    QFETCH(QString, countLine);

    ScriptedHttpServer server;
    server.setScript(SelectionCatalogue{
        server.baseUrl(), QStringLiteral("方式/*/") + url + QStringLiteral("/**/"), false});
    MainSettings settings = testSettings(server.baseUrl(), nullptr);
    QStringList asked;
    // This opener records each address and returns the row's result; it ignores the failure
    // callback.
    settings.openUrl = [&asked, launches](const QString &address, const Platform::LaunchFailed &) {
        asked << address;
        return launches;
    };
    const auto window = openMain(std::move(settings));
    const MainControls controls(*window);

    clickRow(controls, 1);
    clickItem(controls.List1, 0);
    QCOMPARE(controls.JiLu_Text->text(), countLine);
    // The opener is asked only when the window accepts the address.
    QCOMPARE(asked, launches ? QStringList() : QStringList{url});

    // The next listing puts the count back.
    QTest::mouseClick(controls.Hou, Qt::LeftButton);
    QCOMPARE(controls.JiLu_Text->text().isEmpty(), false);
    QVERIFY(controls.JiLu_Text->text() != countLine);
}

void TestMainSelection::linksInDescriptionPageGoToDesktop()
{
    ScriptedHttpServer server;
    server.setScript(SelectionCatalogue{server.baseUrl(), QString()});
    QStringList handedOff;
    const auto window = openMain(testSettings(server.baseUrl(), &handedOff));
    const MainControls controls(*window);
    auto *web = window->findChild<QWebEngineView *>(QStringLiteral("Web"));
    QVERIFY(web);

    // Column 6 of the chosen row is the description page; point it at one with links.
    controls.ListView->SetCell(1, Protocol::BrowseAddress,
                               server.baseUrl() + QStringLiteral("detail/links"));
    clickRow(controls, 1);
    // The page at the new address loads after the row is chosen; its path shows that the links
    // page is the one shown.
    QTRY_COMPARE_WITH_TIMEOUT(web->url().path(), QStringLiteral("/detail/links"), 20000);

    // The link with id "local" is clicked first, then the link with id "ed2k". Each waits until
    // the page has that element.
    for (const char *id : {"local", "ed2k"}) {
        const std::optional<QPoint> centre = elementCentre(web, id);
        QVERIFY(centre);
        QTest::mouseClick(web->focusProxy(), Qt::LeftButton, {}, *centre);
    }

    // The local link is refused outright; the ed2k link is put to the user, who opens it.
    const QString ed2k = QStringLiteral("ed2k://|file|demo.iso|123|0123456789ABCDEF|/");
    QDialog *question = nullptr;
    // Only the ed2k link leads to the question; it is found by objectName within 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        (question = window->findChild<QDialog *>(QStringLiteral("handOffConfirmation"))), 10000);
    QCOMPARE(question->findChild<QPlainTextEdit *>(QStringLiteral("address"))->toPlainText(), ed2k);
    auto *open = question->findChild<QPushButton *>(QStringLiteral("openButton"));
    // The open button is polled until it is enabled before it is clicked.
    QTRY_VERIFY(open->isEnabled());
    // Until the user opens it, the link is not handed off.
    QVERIFY(handedOff.isEmpty());
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(handedOff, QStringList{ed2k});
    // Following the links leaves the view on the same page.
    QCOMPARE(web->url().path(), QStringLiteral("/detail/links"));
}

// The opener's script is written as an xdg-open file in a temporary directory; an empty script
// means no file is written.
void TestMainSelection::failedLaunchTellsUser_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("opener"); // the stand-in opener's script; empty: none

    QTest::newRow("the opener exits 3") << u"magnet:?xt=urn:btih:abc"_s << QByteArray("exit 3");
    QTest::newRow("the opener exits 3 after a while")
        << u"ed2k://|file|a.iso|1|AB|/"_s << QByteArray("sleep 0.5; exit 3");
    // Without an opener program the desktop services are asked, and refuse.
    QTest::newRow("the desktop services refuse") << u"https://pan.example/s/1"_s << QByteArray();
}

// When the desktop cannot open what the user chose, the count line says so, also when the
// desktop's opener fails only after it was started.
void TestMainSelection::failedLaunchTellsUser()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, opener);

    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    // Path given to desktopUrlOpener together with the directory, whether or not a file is written
    // there.
    const QString launcher = bin.filePath(u"xdg-open"_s);
    if (!opener.isEmpty())
        QVERIFY(writeStandInProgram(launcher, opener));
    ScriptedHttpServer server;
    server.setScript(SelectionCatalogue{server.baseUrl(), u"方式/*/"_s + url + u"/**/"_s, false});
    MainSettings settings = testSettings(server.baseUrl(), nullptr);
    settings.openUrl = Platform::desktopUrlOpener(bin.path(), launcher);
    const auto window = openMain(std::move(settings));
    const MainControls controls(*window);
    // The count line before any choice, to show later that the failure message replaced it.
    const QString listed = controls.JiLu_Text->text();

    clickRow(controls, 1);
    clickItem(controls.List1, 0);
    // The failure can come after the opener has started, as with "sleep 0.5; exit 3", so the count
    // line is polled for up to 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(controls.JiLu_Text->text(), u"未打开：系统找不到能打开此地址的程序"_s,
                              10000);
    QVERIFY(listed != controls.JiLu_Text->text());
}

// how is a menu action's text or "Ctrl+C". An empty copied value means the clipboard keeps its
// earlier text.
void TestMainSelection::downloadMenu_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("copied");
    QTest::addColumn<QStringList>("opened");

    const QString second = u"magnet:?xt=urn:btih:abc"_s;
    QTest::newRow("复制下载地址") << u"复制下载地址"_s << second << QStringList();
    QTest::newRow("打开") << u"打开"_s << QString() << QStringList{second};
    QTest::newRow("Ctrl+C") << u"Ctrl+C"_s << second << QStringList();
}

// The download list's menu and Ctrl+C act on the address behind an item, not on its label, and
// opening the menu chooses nothing.
void TestMainSelection::downloadMenu()
{
    QFETCH(QString, how);
    QFETCH(QString, copied);
    QFETCH(QStringList, opened);

    ScriptedHttpServer server;
    server.setScript(SelectionCatalogue{
        server.baseUrl(),
        u"网盘/*/https://pan.example/s/1/**/磁力/*/magnet:?xt=urn:btih:abc/**/"_s});
    QStringList handedOff;
    const auto window = openMain(testSettings(server.baseUrl(), &handedOff));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    const MainControls controls(*window);
    clickRow(controls, 1);
    QCOMPARE(controls.List1->count(), 2);
    // A known clipboard text shows whether a copy took place.
    QGuiApplication::clipboard()->setText(u"before"_s);

    if (how == u"Ctrl+C") {
        controls.List1->setFocus(Qt::TabFocusReason);
        // NoUpdate makes item 1 current without selecting it. Opened is empty for this row, so
        // this move must open nothing.
        controls.List1->setCurrentRow(1, QItemSelectionModel::NoUpdate);
        QTest::keyClick(controls.List1, Qt::Key_C, Qt::ControlModifier);
    } else {
        const QRect item = controls.List1->visualItemRect(controls.List1->item(1));
        // Press, context-menu event and release together act as a real right click on item 1.
        QTest::mousePress(controls.List1->viewport(), Qt::RightButton, {}, item.center());
        QContextMenuEvent request(QContextMenuEvent::Mouse, item.center(),
                                  controls.List1->viewport()->mapToGlobal(item.center()));
        QApplication::sendEvent(controls.List1->viewport(), &request);
        QTest::mouseRelease(controls.List1->viewport(), Qt::RightButton, {}, item.center());
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = controls.List1->findChild<QMenu *>(u"downloadMenu"_s)));
        QVERIFY(handedOff.isEmpty()); // the right click chose nothing
        QAction *action = nullptr;
        // Takes the last menu action whose text equals how.
        for (QAction *candidate : menu->actions())
            action = candidate->text() == how ? candidate : action;
        QVERIFY(action);
        action->trigger();
        menu->close();
    }
    // When copied is empty the clipboard must still read "before"; otherwise it must hold the
    // address, not the label.
    QCOMPARE(QGuiApplication::clipboard()->text(), copied.isEmpty() ? u"before"_s : copied);
    QCOMPARE(handedOff, opened);
}

QTEST_MAIN(TestMainSelection)
#include "tst_main_selection.moc"
