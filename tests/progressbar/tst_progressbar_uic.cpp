// A form with a progress bar, compiled by uic, restores the bar's properties.
#include "progressbar/progress_bar.h"
#include "ui_progress_bar_form.h"

#include <QTest>

class ProgressBarUicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compiledFormRestoresTheBar();
};

// setupUi builds the widgets from the compiled form and applies the property values stored there,
// so the bar shows them straight away.
void ProgressBarUicTest::compiledFormRestoresTheBar()
{
    QWidget window;
    Ui::ProgressBarForm form;
    form.setupUi(&window);
    ProgressBar *bar = form.bar;
    QVERIFY(bar);
    QCOMPARE(bar->Theme(), ProgressBarEnums::PBSBlue);
    QCOMPARE(bar->Value(), 30);
    QCOMPARE(bar->Max(), 100);
    QCOMPARE(bar->Text(), QStringLiteral("<b>复制 & 下载</b>"));
    // The rendered image already has the bar's size, so pixels can be sampled at fixed points.
    QCOMPARE(bar->image().size(), QSize(200, 20));
    QCOMPARE(Dorvane::rgbToColour(bar->image().pixel(30, 10)), 0xCB3946);  // blue's Fill2Start
    QCOMPARE(Dorvane::rgbToColour(bar->image().pixel(150, 10)), 0xE2B6BA); // Track2Start
}

QTEST_MAIN(ProgressBarUicTest)
#include "tst_progressbar_uic.moc"
