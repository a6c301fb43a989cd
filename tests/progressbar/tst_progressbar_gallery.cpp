// The gallery's bars start either from the gallery's own design (newly placed) or from the saved
// layout alone (restored), never from both.
#include "gallery_window.h"
#include "progressbar/progress_bar.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ProgressBarEnums;

class ProgressBarGalleryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void barStartsFromDesignOrSavedLayout_data();
    void barStartsFromDesignOrSavedLayout();
};

void ProgressBarGalleryTest::barStartsFromDesignOrSavedLayout_data()
{
    QTest::addColumn<QByteArray>("savedLayout"); // INI text; empty means no saved layout
    QTest::addColumn<int>("theme");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");

    QTest::newRow("newly placed: the gallery's design")
        << QByteArray() << int(PBSLime) << "PBSLime" << int(AlignMiddleLeft);
    // An unreadable row keeps a fresh bar's zero theme; absent rows take the bag's defaults.
    QTest::newRow("restored: the saved layout alone")
        << QByteArray("[Theme2]\nTheme=unreadable\nText=saved\n") << 0 << "saved"
        << int(AlignMiddleCenter);
}

void ProgressBarGalleryTest::barStartsFromDesignOrSavedLayout()
{
    QFETCH(QByteArray, savedLayout);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString layoutFile = dir.filePath(QStringLiteral("gallery.ini"));
    if (!savedLayout.isEmpty()) {
        QFile file(layoutFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(savedLayout), savedLayout.size());
    }

    GalleryWindow window(layoutFile);
    const auto *bar = window.findChild<ProgressBar *>(QStringLiteral("Theme2"));
    QVERIFY(bar);
    QTEST(int(bar->Theme()), "theme");
    QTEST(bar->Text(), "text");
    QTEST(int(bar->TextAlignment()), "alignment");
}

QTEST_MAIN(ProgressBarGalleryTest)
#include "tst_progressbar_gallery.moc"
