#include "main_window_fixture.h"

#include "catalogue/list_columns.h"
#include "catalogue/resource_list.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;

// The window's layout, as the program runs it on one screen at one scale. The test program is
// registered once per scale: DORVANE_TEST_SCREEN gives the screen's size in device pixels and
// QT_SCALE_FACTOR the scale.
namespace {

QString serverDown()
{
    return u"http://127.0.0.1:%1/"_s.arg(unusedLocalPort());
}

QRect availableArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

QRect frameOf(const QWidget &window)
{
    return window.frameGeometry();
}

// Every control the user sees, by objectName.
const QStringList ShownControls{u"Combo1"_s,    u"textsou"_s, u"SoSo"_s,     u"ShuaXin"_s,
                                u"JiLu_Text"_s, u"Label1"_s,  u"ListView"_s, u"List1"_s,
                                u"Qian"_s,      u"Hou"_s,     u"Web"_s};

QRect placeOf(const MainWindow &window, const QString &name)
{
    const auto *control = window.findChild<QWidget *>(name);
    return control ? QRect(control->mapTo(&window, QPoint(0, 0)), control->size()) : QRect();
}

QByteArray geometryAt(const QRect &rect)
{
    QWidget stand;
    stand.setGeometry(rect);
    return stand.saveGeometry();
}

} // namespace

class TestMainLayout : public QObject
{
    Q_OBJECT

public:
    static void initMain()
    {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // A screen of the asked size in place of the offscreen platform's 800 x 600.
        const QStringList size =
            qEnvironmentVariable("DORVANE_TEST_SCREEN", u"1920x1080"_s).split(u'x');
        const QString config = QDir::temp().filePath(
            u"dorvane-screen-%1.json"_s.arg(QCoreApplication::applicationPid()));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(u"{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": %1, "
                       "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}"_s
                           .arg(size.value(0), size.value(1))
                           .toUtf8());
        }
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void opensAtLayoutSize_data();
    void opensAtLayoutSize();
    void resizes_data();
    void resizes();
    void rendersAtScreenResolution();
    void remembered_data();
    void remembered();
    void closingRemembers();
};

void TestMainLayout::initTestCase()
{
    useTemporarySettings();
    qInfo() << "screen" << availableArea() << "scale" << qEnvironmentVariable("QT_SCALE_FACTOR");
}

void TestMainLayout::init()
{
    QSettings().clear();
}

void TestMainLayout::cleanupTestCase()
{
    QFile::remove(
        QDir::temp().filePath(u"dorvane-screen-%1.json"_s.arg(QCoreApplication::applicationPid())));
}

void TestMainLayout::opensAtLayoutSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place"); // within the window, logical pixels

    // Where the window was first drawn (twips / 15, rounded). Three places differ where the
    // drawing overlapped: 刷新 starts a pixel later, 下载地址 a pixel higher, and List1 ends
    // above the paging buttons; the page is as wide as the window, not 2 pixels wider.
    QTest::newRow("Combo1") << u"Combo1"_s << QRect(1, 1, 67, 20);
    QTest::newRow("textsou") << u"textsou"_s << QRect(68, 0, 139, 20);
    QTest::newRow("SoSo") << u"SoSo"_s << QRect(208, 0, 57, 20);
    QTest::newRow("ShuaXin") << u"ShuaXin"_s << QRect(265, 0, 57, 20);
    QTest::newRow("JiLu_Text") << u"JiLu_Text"_s << QRect(328, 3, 361, 17);
    QTest::newRow("Label1") << u"Label1"_s << QRect(704, 7, 65, 17);
    QTest::newRow("ListView") << u"ListView"_s << QRect(0, 24, 625, 198);
    QTest::newRow("List1") << u"List1"_s << QRect(632, 24, 205, 176);
    QTest::newRow("Qian") << u"Qian"_s << QRect(639, 200, 89, 20);
    QTest::newRow("Hou") << u"Hou"_s << QRect(740, 200, 89, 20);
    QTest::newRow("Web") << u"Web"_s << QRect(0, 225, 839, 339);
}

void TestMainLayout::opensAtLayoutSize()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);

    if (availableArea().width() < MainWindow::DefaultSize.width() ||
        availableArea().height() < MainWindow::DefaultSize.height())
        QSKIP("the screen is smaller than the window's layout size");
    const auto window = openMain(testSettings(serverDown(), nullptr));
    QCOMPARE(window->size(), MainWindow::DefaultSize);
    // Centred on the screen.
    QVERIFY((frameOf(*window).center() - availableArea().center()).manhattanLength() <= 2);
    QCOMPARE(placeOf(*window, name), place);
}

void TestMainLayout::resizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("smallest") << MainWindow::MinimumSize;
    QTest::newRow("layout size") << MainWindow::DefaultSize;
    QTest::newRow("larger") << QSize(1200, 800);
    QTest::newRow("much larger") << QSize(1800, 1000);
}

// At any size every control is inside the window, big enough to use and uncovered; the list
// and the download methods share the width as 625 to 205 and the height with the page as 198
// to 339.
void TestMainLayout::resizes()
{
    QFETCH(QSize, size);

    const auto window = openMain(testSettings(serverDown(), nullptr));
    QVERIFY(window->minimumSize().width() <= 640 && window->minimumSize().height() <= 400);
    QVERIFY(window->layout()->minimumSize().width() <= window->minimumWidth());
    QVERIFY(window->layout()->minimumSize().height() <= window->minimumHeight());
    window->resize(size);
    const QSize shown = size.expandedTo(window->minimumSize());
    QTRY_COMPARE(window->size(), shown);

    for (const QString &name : ShownControls) {
        const auto *control = window->findChild<QWidget *>(name);
        QVERIFY2(control && control->isVisible(), qPrintable(name));
        const QRect place = placeOf(*window, name);
        QVERIFY2(window->rect().contains(place), qPrintable(name));
        const QSize usable = control->minimumSizeHint().boundedTo(control->maximumSize());
        QVERIFY2(place.width() >= std::min(usable.width(), 40) && place.height() >= 16,
                 qPrintable(name));
        QVERIFY2(window->childAt(place.center()) == control ||
                     control->isAncestorOf(window->childAt(place.center())),
                 qPrintable(name));
    }

    const QRect list = placeOf(*window, u"ListView"_s);
    const QRect downloads = placeOf(*window, u"List1"_s);
    const QRect page = placeOf(*window, u"Web"_s);
    QCOMPARE(page.width(), shown.width());
    QCOMPARE(page.bottom(), shown.height() - 1);
    QVERIFY(!list.intersects(downloads) && !list.intersects(page) && !downloads.intersects(page));
    QVERIFY(downloads.left() > list.right());
    QVERIFY(qAbs(list.width() * 205.0 / (downloads.width() + 0.0) - 625) <= 625 * 0.03);
    QVERIFY(qAbs(list.height() * 339.0 / page.height() - 198) <= 198 * 0.03);

    // The columns keep their widths and the last shown one fills the list to its edge.
    const auto *rows = window->findChild<ResourceList *>(u"ListView"_s)->findChild<QTableView *>();
    QVERIFY(rows);
    const QHeaderView *header = rows->horizontalHeader();
    int fixedWidth = 0;
    for (int column = 0; column < 3; ++column) {
        QCOMPARE(header->sectionSize(column), Catalogue::ListColumns[std::size_t(column)].width);
        fixedWidth += header->sectionSize(column);
    }
    if (rows->viewport()->width() > fixedWidth + 20) {
        QCOMPARE(header->sectionViewportPosition(3) + header->sectionSize(3),
                 rows->viewport()->width());
    }
}

// Under a scale factor the window is drawn at the screen's resolution, not drawn small and
// enlarged.
void TestMainLayout::rendersAtScreenResolution()
{
    const auto window = openMain(testSettings(serverDown(), nullptr));
    const qreal scale = window->devicePixelRatioF();
    QCOMPARE(scale, qEnvironmentVariable("QT_SCALE_FACTOR", u"1"_s).toDouble());
    const QImage picture = window->grab().toImage();
    QCOMPARE(picture.devicePixelRatio(), scale);
    QCOMPARE(picture.size(), (QSizeF(window->size()) * scale).toSize());

    // The count line's text is drawn at that resolution: thin strokes of pure red, which an
    // enlarged picture would have blurred.
    auto *countLine = window->findChild<QLabel *>(u"JiLu_Text"_s);
    const QImage text = countLine->grab().toImage();
    int pureRed = 0;
    for (int y = 0; y < text.height(); ++y) {
        for (int x = 0; x < text.width(); ++x)
            pureRed += text.pixelColor(x, y) == QColor(Qt::red) ? 1 : 0;
    }
    QVERIFY(pureRed > 20);
}

void TestMainLayout::remembered_data()
{
    QTest::addColumn<QByteArray>("geometry");
    QTest::addColumn<QVariant>("searchType");
    QTest::addColumn<bool>("restored");     // the window is where it was
    QTest::addColumn<QString>("typeShown"); // Combo1

    const QRect area = availableArea();
    const QRect inside(area.topLeft() + QPoint(10, 12), MainWindow::MinimumSize);
    QTest::newRow("nothing remembered") << QByteArray() << QVariant() << false << u"标题"_s;
    // A search type an older run left behind does not change the start.
    QTest::newRow("where it was, old search type")
        << geometryAt(inside) << QVariant(0) << true << u"标题"_s;
    QTest::newRow("off every screen")
        << geometryAt(QRect(area.right() + 5000, area.bottom() + 5000, 700, 450)) << QVariant(1)
        << false << u"标题"_s;
    QTest::newRow("corner barely on screen")
        << geometryAt(QRect(area.right() - 3, area.bottom() - 3, 700, 450)) << QVariant() << false
        << u"标题"_s;
    QTest::newRow("not a geometry")
        << QByteArray("\x01\xD9\xD0\xCBxyz") << QVariant(u"x"_s) << false << u"标题"_s;
    QTest::newRow("unknown search type") << QByteArray() << QVariant(7) << false << u"标题"_s;
}

void TestMainLayout::remembered()
{
    QFETCH(QByteArray, geometry);
    QFETCH(QVariant, searchType);
    QFETCH(bool, restored);
    QFETCH(QString, typeShown);

    {
        QSettings settings;
        if (!geometry.isEmpty())
            settings.setValue(u"geometry"_s, geometry);
        if (searchType.isValid())
            settings.setValue(u"searchType"_s, searchType);
    }
    const auto window = openMain(testSettings(serverDown(), nullptr));
    const MainControls controls(*window);
    QCOMPARE(controls.Combo1->currentText(), typeShown);

    const QRect area = availableArea();
    QVERIFY(area.contains(frameOf(*window)));
    if (restored) {
        QWidget expected;
        QVERIFY(expected.restoreGeometry(geometry));
        QCOMPARE(window->geometry(), expected.geometry());
    } else {
        const QSize frame = frameOf(*window).size() - window->size();
        const QSize size = MainWindow::DefaultSize.boundedTo(area.size() - frame);
        QCOMPARE(window->size(), size.expandedTo(window->minimumSize()));
        QVERIFY((frameOf(*window).center() - area.center()).manhattanLength() <= 2);
    }
}

// Closing writes the geometry; the next window opens there, on 标题 again.
void TestMainLayout::closingRemembers()
{
    const QRect area = availableArea();
    const QRect place(area.topLeft() + QPoint(30, 20), MainWindow::MinimumSize + QSize(0, 10));
    {
        const auto window = openMain(testSettings(serverDown(), nullptr));
        const MainControls controls(*window);
        controls.Combo1->setCurrentIndex(0);
        window->setGeometry(place);
        QTRY_COMPARE(window->geometry(), place);
        QVERIFY(window->close());
    }
    QVERIFY(QSettings().contains(u"geometry"_s));
    QVERIFY(!QSettings().contains(u"searchType"_s));

    const auto again = openMain(testSettings(serverDown(), nullptr));
    QCOMPARE(again->geometry(), place);
    QCOMPARE(MainControls(*again).Combo1->currentText(), u"标题"_s);
}

QTEST_MAIN(TestMainLayout)
#include "tst_main_layout.moc"
