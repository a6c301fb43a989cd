// The progress bar's Qt Designer plugin, loaded from the build tree as Designer loads it, and a
// form with a bar loaded through QUiLoader. Neither links the bar itself: the widget comes from
// the plugin.
#include <QFile>
#include <QImage>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QTest>
#include <QUiLoader>
#include <QXmlStreamReader>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <memory>

namespace {

const QString PluginDir = QStringLiteral(DORVANE_DESIGNER_PLUGIN_DIR);
const QString FormFile = QStringLiteral(DORVANE_PROGRESSBAR_FORM);

QString pluginFile()
{
    return PluginDir + QStringLiteral("/libdorvane_progressbar_designer.so");
}

// The name of an enumerated property's value, as a form saves it.
QString enumKey(const QObject &object, const char *name)
{
    const QMetaProperty property =
        object.metaObject()->property(object.metaObject()->indexOfProperty(name));
    return QLatin1String(property.enumerator().valueToKey(property.read(&object).toInt()));
}

} // namespace

class ProgressBarDesignerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pluginOffersTheBar();
    void domXmlCarriesANewlyPlacedBar();
    void formLoadsThroughUiLoader();
};

void ProgressBarDesignerTest::pluginOffersTheBar()
{
    QPluginLoader loader(pluginFile());
    QObject *instance = loader.instance();
    QVERIFY2(instance, qPrintable(loader.errorString()));
    auto *plugin = qobject_cast<QDesignerCustomWidgetInterface *>(instance);
    QVERIFY(plugin);
    QCOMPARE(plugin->name(), QStringLiteral("ProgressBar"));
    QCOMPARE(plugin->group(), QStringLiteral("Dorvane"));
    QCOMPARE(plugin->includeFile(), QStringLiteral("progressbar/progress_bar.h"));
    QVERIFY(!plugin->isContainer());

    QWidget host;
    QWidget *widget = plugin->createWidget(&host);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget(), &host);
    QCOMPARE(widget->metaObject()->className(), "ProgressBar");
    // A bar placed in Designer is a newly placed bar.
    QCOMPARE(widget->property("Max").toInt(), 100);
    QCOMPARE(widget->property("Value").toInt(), 50);
    QCOMPARE(widget->property("Text").toString(), QStringLiteral("Ombra ProgressBar"));
    QCOMPARE(enumKey(*widget, "Theme"), QStringLiteral("PBSGold"));
    QCOMPARE(widget->size(), QSize(295, 20));

    // Every property a host edits is a writable, stored property of the bar.
    const char *const names[] = {
        "Value",           "Max",        "Min",           "RoundedValue",  "Enabled",
        "Theme",           "TextStyle",  "Orientations",  "TextAlignment", "Text",
        "TextEffectColor", "TextEffect", "TextForeColor", "TextFont",      "PBSCustomeColor1",
        "PBSCustomeColor2"};
    for (const char *name : names) {
        const int index = widget->metaObject()->indexOfProperty(name);
        QVERIFY2(index >= 0, name);
        const QMetaProperty property = widget->metaObject()->property(index);
        QVERIFY2(property.isWritable() && property.isDesignable() && property.isStored(), name);
    }
}

void ProgressBarDesignerTest::domXmlCarriesANewlyPlacedBar()
{
    QPluginLoader loader(pluginFile());
    auto *plugin = qobject_cast<QDesignerCustomWidgetInterface *>(loader.instance());
    QVERIFY(plugin);

    // Property name -> the text of its value element, in document order.
    QStringList order;
    QHash<QString, QString> values;
    QXmlStreamReader xml(plugin->domXml());
    QString property;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("property")) {
            property = xml.attributes().value(QLatin1String("name")).toString();
            order << property;
        } else if (xml.name() == QLatin1String("widget")) {
            QCOMPARE(xml.attributes().value(QLatin1String("class")), QLatin1String("ProgressBar"));
        } else if (!property.isEmpty() && xml.name() != QLatin1String("rect")) {
            values.insert(property, xml.readElementText(QXmlStreamReader::IncludeChildElements));
            property.clear();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(values.value(QStringLiteral("Max")), QStringLiteral("100"));
    QCOMPARE(values.value(QStringLiteral("Value")), QStringLiteral("50"));
    QCOMPARE(values.value(QStringLiteral("Theme")), QStringLiteral("ProgressBarEnums::PBSGold"));
    QCOMPARE(values.value(QStringLiteral("TextEffectColor")), QStringLiteral("16777215"));
    QCOMPARE(values.value(QStringLiteral("Text")), QStringLiteral("Ombra ProgressBar"));
    // Max is applied before Value, or Value would be clamped against a Max of 0.
    QVERIFY(order.indexOf(QStringLiteral("Max")) < order.indexOf(QStringLiteral("Value")));
    QVERIFY(order.indexOf(QStringLiteral("Max")) < order.indexOf(QStringLiteral("Min")));
}

void ProgressBarDesignerTest::formLoadsThroughUiLoader()
{
    QUiLoader loader;
    loader.clearPluginPaths();
    loader.addPluginPath(PluginDir);
    QVERIFY(loader.availableWidgets().contains(QStringLiteral("ProgressBar")));

    QFile form(FormFile);
    QVERIFY(form.open(QIODevice::ReadOnly));
    std::unique_ptr<QWidget> window(loader.load(&form));
    QVERIFY2(window, qPrintable(loader.errorString()));
    auto *bar = window->findChild<QWidget *>(QStringLiteral("bar"));
    QVERIFY(bar);
    QCOMPARE(bar->metaObject()->className(), "ProgressBar");
    QCOMPARE(enumKey(*bar, "Theme"), QStringLiteral("PBSBlue"));
    QCOMPARE(bar->property("Value").toInt(), 30);
    // Markup and reserved characters stay text.
    QCOMPARE(bar->property("Text").toString(), QStringLiteral("<b>复制 & 下载</b>"));
    QCOMPARE(bar->size(), QSize(200, 20));

    // It paints the loaded theme: 30 of 100 fills 60 of 200 pixels.
    const QImage picture = bar->grab().toImage();
    QCOMPARE(picture.pixel(30, 10), qRgb(70, 57, 203));    // blue's Fill2Start
    QCOMPARE(picture.pixel(150, 10), qRgb(186, 182, 226)); // blue's Track2Start
}

QTEST_MAIN(ProgressBarDesignerTest)
#include "tst_progressbar_designer.moc"
