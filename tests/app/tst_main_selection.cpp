#include "main_window_fixture.h"

#include "catalogue/resource_list.h"
#include "catalogue_bodies.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {

const QString PreviousChoices = QStringLiteral("前一个/*/https://prev.example/1/**/");

// Page 1: a row with choices, then the row under test; page 2: other rows.
struct SelectionCatalogue
{
    QString baseUrl;
    QString choices;
    bool withDescription = true;

    ScriptedHttpServer::Reply operator()(const QString &target, int) const
    {
        if (!target.startsWith(u"/admin_upload.php"))
            return pageReply(target);
        const bool firstPage = target.endsWith(u"page=1");
        QStringList previous =
            sampleRecord(QStringLiteral("p"), 0, baseUrl + QStringLiteral("detail/0"));
        QStringList chosen = sampleRecord(QStringLiteral("p"), 1);
        previous[4] = PreviousChoices;
        chosen[4] = choices;
        chosen[6] = withDescription ? baseUrl + QStringLiteral("detail/1") : QString();
        QList<QStringList> records{previous, chosen};
        if (!firstPage)
            records = {sampleRecord(QStringLiteral("q"), 0), sampleRecord(QStringLiteral("q"), 1)};
        return {.body = catalogueBody(records, QStringLiteral("4"), QStringLiteral("2"))};
    }
};

void clickRow(const MainControls &controls, int row)
{
    QAbstractItemView *view = controls.listRows();
    const QRect rect = view->visualRect(view->model()->index(row, 1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

void clickItem(QListWidget *list, int row)
{
    // The working stores are a few pixels tall: bring the item's top into view and click there.
    list->scrollToItem(list->item(row), QAbstractItemView::PositionAtTop);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).topLeft() + QPoint(2, 2));
}

} // namespace

class TestMainSelection : public QObject
{
    Q_OBJECT

public:
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

private Q_SLOTS:
    void choosingRow_data();
    void choosingRow();
    void list3ClickFillsAddressBox();
};

void TestMainSelection::choosingRow_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("withDescription");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("urls");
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
    QCOMPARE(controls.HaunCun_Text->text(), QStringLiteral("Text6"));

    // First a row with choices, then the row under test replaces them.
    clickRow(controls, 0);
    QCOMPARE(controls.items(controls.List1), QStringList{QStringLiteral("前一个")});
    clickRow(controls, 1);
    QCOMPARE(window->SelectedRow(), 1);
    QCOMPARE(controls.HaunCun_Text->text(), field);
    QCOMPARE(controls.items(controls.List1), labels);
    QCOMPARE(controls.items(controls.List2), urls);
    if (withDescription)
        QTRY_VERIFY_WITH_TIMEOUT(server.targets().contains(QStringLiteral("/detail/1")), 20000);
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
    QCOMPARE(controls.ListView->CellText(0, 1), QStringLiteral("标题q-0"));
    QCOMPARE(controls.items(controls.List1), labels);
    QCOMPARE(controls.items(controls.List2), urls);
    handedOff.clear();
    for (int i = 0; i < labels.size(); ++i)
        clickItem(controls.List1, i);
    QCOMPARE(handedOff, opened);
}

void TestMainSelection::list3ClickFillsAddressBox()
{
    ScriptedHttpServer server;
    server.setScript(
        SelectionCatalogue{server.baseUrl(), QStringLiteral("X/*/https://x.example/**/")});
    const auto window = openMain(testSettings(server.baseUrl(), nullptr));
    const MainControls controls(*window);

    for (const int row : {1, 0}) {
        clickItem(controls.List3, row);
        QCOMPARE(controls.HaunCun_Text->text(), controls.List3->item(row)->text());
    }
    QCOMPARE(controls.HaunCun_Text->text(), PreviousChoices);
}

QTEST_MAIN(TestMainSelection)
#include "tst_main_selection.moc"
