// Property rules of the progress bar: clamping, notices and persistence through property bags.
#include "progressbar/progress_bar.h"
#include "progressbar/property_bag.h"

#include <QMetaProperty>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <utility>

using namespace ProgressBarEnums;

namespace {

// Runs "Max=100,Min=10,Max=5" style scripts of setter calls.
void runScript(ProgressBar &bar, const QString &script)
{
    // Steps are split on commas with empty pieces dropped, so an empty setup script calls no
    // setter. The text after '=' goes through toInt, and any name other than Max or Min goes to
    // setValue, so "Value=80" sets Value.
    for (const QString &step : script.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = step.split(QLatin1Char('='));
        const qint32 value = parts.at(1).toInt();
        if (parts.at(0) == QLatin1String("Max"))
            bar.setMax(value);
        else if (parts.at(0) == QLatin1String("Min"))
            bar.setMin(value);
        else
            bar.setValue(value);
    }
}

// Takes the first argument of each PropertyChanged emission the spy recorded, in emission order,
// so a row can check both which notices fired and their sequence.
QStringList noticesOf(const QSignalSpy &spy)
{
    QStringList names;
    for (const QList<QVariant> &arguments : spy)
        names << arguments.at(0).toString();
    return names;
}

// Every property of the bar by name, as Q_PROPERTY reads it.
QVariantMap propertiesOf(const ProgressBar &bar)
{
    QVariantMap values;
    const QMetaObject &meta = ProgressBar::staticMetaObject;
    // Starting at propertyOffset skips properties inherited from base classes such as objectName,
    // so only ProgressBar's own properties enter the map.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        values.insert(QLatin1String(meta.property(i).name()), meta.property(i).read(&bar));
    return values;
}

// A host's bag whose read of one key throws.
class FailingBag final : public PropertyBag
{
public:
    explicit FailingBag(QString failingKey)
        : m_failingKey(std::move(failingKey))
    {}

    // Throws only for the key given at construction; any other key is answered by the inner
    // MemoryPropertyBag, so a read pass fails on that one key alone.
    QVariant ReadProperty(const QString &key, const QVariant &defaultValue) const override
    {
        if (key == m_failingKey)
            throw std::runtime_error("the host cannot read this entry");
        return m_values.ReadProperty(key, defaultValue);
    }
    // Writes never throw, so a bar can save every property here before a later read is made to
    // fail.
    void WriteProperty(const QString &key, const QVariant &value,
                       const QVariant &defaultValue) override
    {
        m_values.WriteProperty(key, value, defaultValue);
    }

private:
    MemoryPropertyBag m_values;
    QString m_failingKey;
};

} // namespace

class ProgressBarPropertiesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clamping_data();
    void clamping();
    void noticeComesBeforeRepaint();
    void enumeratedPropertiesStoreAnyValue();
    void readClampsAgainstSavedMax();
    void roundTrip_data();
    void roundTrip();
    void emptyBagGivesBagDefaults();
    void rowThatDoesNotConvertIsSkipped_data();
    void rowThatDoesNotConvertIsSkipped();
    void rowThatThrowsIsSkipped_data();
    void rowThatThrowsIsSkipped();
    void enabledReadsAnyNonZeroNumberAsTrue_data();
    void enabledReadsAnyNonZeroNumberAsTrue();
};

// Each row runs setup unrecorded, then step under a spy, and gives the resulting Max, Min and
// Value with the notices in emission order. In "Max not above Min", setup Min=10 already raises
// Value from 0 to 10, so Max=5 becomes 10 + 1 = 11 and only Max is noticed.
void ProgressBarPropertiesTest::clamping_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("value");
    QTest::addColumn<QStringList>("notices");

    const QStringList max{QStringLiteral("Max")};
    const QStringList min{QStringLiteral("Min")};
    const QStringList value{QStringLiteral("Value")};
    // When a setter moves another property, that property's notice comes first: lowering Max to 60
    // under Value 80 gives Value, then Max.
    const QStringList valueThenMax{QStringLiteral("Value"), QStringLiteral("Max")};
    const QStringList valueThenMin{QStringLiteral("Value"), QStringLiteral("Min")};

    QTest::newRow("Max 0 becomes 1") << ""
                                     << "Max=0" << 1 << 0 << 0 << max;
    QTest::newRow("negative Max becomes 1") << ""
                                            << "Max=-7" << 1 << 0 << 0 << max;
    QTest::newRow("Max 0 with Min 1 becomes Min + 1") << "Max=100,Min=1"
                                                      << "Max=0" << 2 << 1 << 1 << max;
    QTest::newRow("Max not above Min becomes Min + 1") << "Max=100,Min=10"
                                                       << "Max=5" << 11 << 10 << 10 << max;
    QTest::newRow("Max lowered below Value lowers Value first")
        << "Max=100,Value=80"
        << "Max=60" << 60 << 0 << 60 << valueThenMax;
    // Min=200 against Max 100 becomes 100 - 1 = 99, and Value 0, now below Min, is raised to 99
    // with its notice before Min's.
    QTest::newRow("Min not below Max becomes Max - 1")
        << "Max=100"
        << "Min=200" << 100 << 99 << 99 << valueThenMin;
    // Min=-3 becomes 0; Value keeps the 5 that setup gave it, so only Min is noticed.
    QTest::newRow("negative Min becomes 0") << "Max=100,Min=5"
                                            << "Min=-3" << 100 << 0 << 5 << min;
    QTest::newRow("Value above Max") << "Max=100"
                                     << "Value=150" << 100 << 0 << 100 << value;
    QTest::newRow("Value below Min") << "Max=100,Min=20"
                                     << "Value=5" << 100 << 20 << 20 << value;
    // A fresh bar has Max 0, so Value 50 clamps to 0; the Value notice still fires although Value
    // ends where it was.
    QTest::newRow("Value before any Max") << ""
                                          << "Value=50" << 0 << 0 << 0 << value;
}

void ProgressBarPropertiesTest::clamping()
{
    QFETCH(QString, setup);
    QFETCH(QString, step);

    ProgressBar bar;
    runScript(bar, setup);
    // The spy is attached only after setup, so notices from setup steps are not recorded.
    QSignalSpy spy(&bar, &ProgressBar::PropertyChanged);
    runScript(bar, step);

    QTEST(bar.Max(), "max");
    QTEST(bar.Min(), "min");
    QTEST(bar.Value(), "value");
    QTEST(noticesOf(spy), "notices");
}

void ProgressBarPropertiesTest::noticeComesBeforeRepaint()
{
    ProgressBar bar;
    bar.InitProperties();
    bar.setValue(80);
    const QImage before = bar.image();

    // Lowering Max below Value: the "Value" notice sees the old picture, the "Max" notice
    // already sees the repaint that followed it.
    QMap<QString, QImage> seen;
    connect(&bar, &ProgressBar::PropertyChanged, &bar,
            [&](const QString &name) { seen.insert(name, bar.image()); });
    bar.setMax(60);

    // seen is a QMap, so its keys come back sorted rather than in emission order; the order of
    // notice and repaint is checked through the captured images instead.
    QCOMPARE(seen.keys(), (QStringList{QStringLiteral("Max"), QStringLiteral("Value")}));
    QCOMPARE(seen.value(QStringLiteral("Value")), before);
    QVERIFY(seen.value(QStringLiteral("Max")) != before);
    QCOMPARE(bar.image(), seen.value(QStringLiteral("Max")));
}

void ProgressBarPropertiesTest::enumeratedPropertiesStoreAnyValue()
{
    ProgressBar bar;
    // 42 names no enumerator; the setter keeps it unchanged and the property reads it back as the
    // same integer.
    bar.setTheme(ProgressBarEnums::Theme(42));
    QCOMPARE(bar.Theme(), 42);
    QCOMPARE(bar.property("Theme").toInt(), 42);

    // Hosts may set the enumerations by their names.
    QVERIFY(bar.setProperty("TextEffect", QStringLiteral("TextEffectOutline")));
    QCOMPARE(bar.TextEffect(), TextEffectOutline);
}

void ProgressBarPropertiesTest::readClampsAgainstSavedMax()
{
    // Min 150 lies above the saved Max 100, so reading clamps it to 100 - 1 = 99 and raises Value
    // 50 to that Min, the same rule the setters follow.
    MemoryPropertyBag bag;
    bag.WriteProperty(QStringLiteral("Max"), 100, QVariant());
    bag.WriteProperty(QStringLiteral("Min"), 150, QVariant());
    bag.WriteProperty(QStringLiteral("Value"), 50, QVariant());

    ProgressBar bar;
    bar.ReadProperties(bag);
    QCOMPARE(bar.Max(), 100);
    QCOMPARE(bar.Min(), 99);
    QCOMPARE(bar.Value(), 99);
}

void ProgressBarPropertiesTest::roundTrip_data()
{
    // Every row runs once against a MemoryPropertyBag and once against an IniPropertyBag, which
    // goes through a file.
    QTest::addColumn<bool>("ini");
    QTest::addColumn<QString>("changes"); // property=value pairs set after InitProperties
    // Lists the keys WriteProperties leaves in the bag; a property equal to the default that
    // ReadProperties would use is not written.
    QTest::addColumn<QStringList>("storedKeys");

    // A new bar stores only these four, because after InitProperties they differ from the read
    // defaults checked in emptyBagGivesBagDefaults.
    const QStringList newBarKeys{QStringLiteral("TextEffect"), QStringLiteral("TextEffectColor"),
                                 QStringLiteral("Text"), QStringLiteral("TextStyle")};
    for (const bool ini : {false, true}) {
        const char *bag = ini ? "ini" : "memory";
        QTest::addRow("%s: new bar", bag) << ini << QString() << newBarKeys;
        // Pairs are split on ';' because Text and the QFont::toString form contain commas; enum
        // values are given by name and colours as decimal numbers.
        QTest::addRow("%s: every property changed", bag)
            << ini
            << QStringLiteral("Max=500;Min=20;Value=321;RoundedValue=0;Enabled=false;"
                              "Theme=PBSCustom;TextStyle=TextStylePercent;"
                              "Orientations=OrientationVertical;TextAlignment=AlignBottomRight;"
                              "Text=50%, done;TextEffectColor=255;TextEffect=TextEffectRaised;"
                              "TextForeColor=16711680;PBSCustomeColor1=65280;"
                              "PBSCustomeColor2=128;TextFont=") +
                   QFont(QStringLiteral("DejaVu Sans Mono"), 8).toString()
            << QStringList{QStringLiteral("Orientations"),
                           QStringLiteral("Max"),
                           QStringLiteral("Min"),
                           QStringLiteral("Value"),
                           QStringLiteral("RoundedValue"),
                           QStringLiteral("Enabled"),
                           QStringLiteral("Theme"),
                           QStringLiteral("TextStyle"),
                           QStringLiteral("TextForeColor"),
                           QStringLiteral("TextAlignment"),
                           QStringLiteral("Text"),
                           QStringLiteral("TextEffectColor"),
                           QStringLiteral("TextEffect"),
                           QStringLiteral("PBSCustomeColor2"),
                           QStringLiteral("PBSCustomeColor1"),
                           QStringLiteral("TextFont")};
        // Sets the four keys a new bar stores back to their read defaults, 13158600 being 0xC8C8C8
        // and an empty Text falling back to the object name, so nothing is written.
        QTest::addRow("%s: bag defaults store nothing", bag)
            << ini
            << QStringLiteral("TextStyle=TextStyleValue;TextEffect=TextEffectPlain;"
                              "TextEffectColor=13158600;Text=")
            << QStringList();
    }
}

void ProgressBarPropertiesTest::roundTrip()
{
    QFETCH(bool, ini);
    QFETCH(QString, changes);
    QFETCH(QStringList, storedKeys);

    // The host's font is the read default of TextFont, and parenting both bars to host gives it
    // ownership, so neither needs deleting.
    QWidget host;
    host.setFont(QFont(QStringLiteral("DejaVu Serif"), 13));
    auto *saved = new ProgressBar(&host);
    // An unstored Text reads back as the object name, so both bars carry the same one.
    saved->setObjectName(QStringLiteral("ProgressBar1"));
    saved->InitProperties();
    // Each change is split at the first '=', so any later '=' stays in the value. Values go to
    // setProperty as text, leaving the conversion of numbers and enum names to it; only Enabled
    // and TextFont are converted here first.
    for (const QString &change : changes.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = change.indexOf(QLatin1Char('='));
        const QString value = change.mid(equals + 1);
        const QByteArray name = change.left(equals).toLatin1();
        QVariant typed(value);
        if (name == "Enabled")
            typed = value == QLatin1String("true");
        if (name == "TextFont") {
            QFont font;
            QVERIFY(font.fromString(value));
            typed = font;
        }
        QVERIFY2(saved->setProperty(name.constData(), typed), name.constData());
    }

    // The temporary directory and the ini file in it are removed when the test ends.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("layout.ini"));
    std::unique_ptr<PropertyBag> bag;
    if (ini)
        bag = std::make_unique<IniPropertyBag>(file, QStringLiteral("ProgressBar1"));
    else
        bag = std::make_unique<MemoryPropertyBag>();
    saved->WriteProperties(*bag);
    if (ini) {
        // sync flushes the bag to disk so a separate QSettings on the same file sees what was
        // written.
        QCOMPARE(static_cast<IniPropertyBag &>(*bag).sync(), QSettings::NoError);
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("ProgressBar1"));
        QStringList keys = settings.childKeys();
        keys.sort();
        storedKeys.sort();
        QCOMPARE(keys, storedKeys);
        // A new bag on the same file and group, so loading reads what sync put on disk.
        bag = std::make_unique<IniPropertyBag>(file, QStringLiteral("ProgressBar1"));
    } else {
        storedKeys.sort();
        QCOMPARE(static_cast<MemoryPropertyBag &>(*bag).values().keys(), storedKeys);
    }

    auto *loaded = new ProgressBar(&host);
    loaded->setObjectName(QStringLiteral("ProgressBar1"));
    loaded->ReadProperties(*bag);

    QVariantMap expected = propertiesOf(*saved);
    // An empty text is not stored and comes back as the host's name for the bar.
    if (saved->Text().isEmpty())
        expected.insert(QStringLiteral("Text"), QStringLiteral("ProgressBar1"));
    // Every property must match, and the identical image shows the restored values paint the same
    // picture.
    QCOMPARE(propertiesOf(*loaded), expected);
    QCOMPARE(loaded->image(), saved->image());
}

void ProgressBarPropertiesTest::emptyBagGivesBagDefaults()
{
    // With nothing stored, each property takes its read default: Text comes from the object name
    // "Gauge" and TextFont from the host's font, while Max, Value and RoundedValue differ from a
    // fresh bar's zeros.
    QWidget host;
    host.setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 11));
    auto *bar = new ProgressBar(&host);
    bar->setObjectName(QStringLiteral("Gauge"));
    const MemoryPropertyBag empty;
    bar->ReadProperties(empty);

    const QVariantMap expected{
        {QStringLiteral("Max"), 100},
        {QStringLiteral("Min"), 0},
        {QStringLiteral("Value"), 50},
        {QStringLiteral("RoundedValue"), 5},
        {QStringLiteral("Enabled"), true},
        {QStringLiteral("Theme"), QVariant::fromValue(PBSGold)},
        {QStringLiteral("TextStyle"), QVariant::fromValue(TextStyleValue)},
        {QStringLiteral("Orientations"), QVariant::fromValue(OrientationHorizontal)},
        {QStringLiteral("TextAlignment"), QVariant::fromValue(AlignMiddleCenter)},
        {QStringLiteral("Text"), QStringLiteral("Gauge")},
        {QStringLiteral("TextEffectColor"), 0xC8C8C8},
        {QStringLiteral("TextEffect"), QVariant::fromValue(TextEffectPlain)},
        {QStringLiteral("TextForeColor"), 0},
        {QStringLiteral("TextFont"), host.font()},
        {QStringLiteral("PBSCustomeColor1"), 0},
        {QStringLiteral("PBSCustomeColor2"), 0},
    };
    QCOMPARE(propertiesOf(*bar), expected);
}

void ProgressBarPropertiesTest::rowThatDoesNotConvertIsSkipped_data()
{
    // stored is a value the property's type cannot take; expected is what the property holds once
    // that row is skipped.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("expected"); // the property's value afterwards

    // A fresh bar keeps its zero values for a skipped row; without Max, Min and Value clamp to 0.
    QTest::newRow("Max") << "Max" << QVariant(QStringLiteral("abc")) << QVariant(0);
    // 99999999999 is beyond the qint32 range, so the conversion fails just as non-numeric text
    // does.
    QTest::newRow("Max out of range")
        << "Max" << QVariant(QStringLiteral("99999999999")) << QVariant(0);
    QTest::newRow("Enabled") << "Enabled" << QVariant(QStringLiteral("maybe")) << QVariant(false);
    QTest::newRow("Theme") << "Theme" << QVariant(QStringLiteral("gold"))
                           << QVariant::fromValue(ProgressBarEnums::Theme(0));
    QTest::newRow("TextForeColor")
        << "TextForeColor" << QVariant(QStringLiteral("red")) << QVariant(0);
}

void ProgressBarPropertiesTest::rowThatDoesNotConvertIsSkipped()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expected);

    // Rows that do load, around the bad one, to show that reading continues past it.
    MemoryPropertyBag bag;
    bag.WriteProperty(QStringLiteral("Max"), 200, QVariant());
    bag.WriteProperty(QStringLiteral("Min"), 30, QVariant());
    bag.WriteProperty(QStringLiteral("Value"), 70, QVariant());
    bag.WriteProperty(QStringLiteral("RoundedValue"), 9, QVariant());
    bag.WriteProperty(QStringLiteral("PBSCustomeColor1"), 0x123456, QVariant());
    // Written last, so when key is Max it replaces the valid 200.
    bag.WriteProperty(key, stored, QVariant());

    ProgressBar bar;
    bar.ReadProperties(bag);
    QCOMPARE(bar.property(key.toLatin1().constData()), expected);
    // The rows before and after still load.
    QCOMPARE(bar.RoundedValue(), 9);
    QCOMPARE(bar.PBSCustomeColor1(), 0x123456);
    // Without Max the bar keeps Max 0, so Min 30 and Value 70 clamp down to 0; otherwise Value 70
    // lies within 30..200 and loads unchanged.
    if (key == QLatin1String("Max")) {
        QCOMPARE(bar.Min(), 0);
        QCOMPARE(bar.Value(), 0);
    } else {
        QCOMPARE(bar.Value(), 70);
    }
}

void ProgressBarPropertiesTest::rowThatThrowsIsSkipped_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("alsoFresh"); // other properties left at a fresh bar's value

    // Without Max, Min and Value clamp to 0.
    QTest::newRow("Max, the first row")
        << "Max" << QStringList{QStringLiteral("Min"), QStringLiteral("Value")};
    QTest::newRow("Theme") << "Theme" << QStringList();
    QTest::newRow("Text") << "Text" << QStringList();
    QTest::newRow("TextFont") << "TextFont" << QStringList();
    QTest::newRow("PBSCustomeColor2, the last but one") << "PBSCustomeColor2" << QStringList();
}

void ProgressBarPropertiesTest::rowThatThrowsIsSkipped()
{
    QFETCH(QString, key);
    QFETCH(QStringList, alsoFresh);

    // Every property away from its defaults, saved through a bar.
    ProgressBar saved;
    saved.setObjectName(QStringLiteral("Saved"));
    saved.InitProperties();
    saved.setMax(500);
    saved.setMin(20);
    saved.setValue(321);
    saved.setRoundedValue(0);
    saved.setEnabled(false);
    saved.setTheme(PBSRed);
    saved.setTextStyle(TextStylePercent);
    saved.setOrientations(OrientationVertical);
    saved.setText(QStringLiteral("saved"));
    saved.setTextEffectColor(0x112233);
    saved.setTextEffect(TextEffectOutline);
    saved.setTextAlignment(AlignBottomRight);
    saved.setTextFont(QFont(QStringLiteral("DejaVu Serif"), 13));
    saved.setTextForeColor(0x445566);
    saved.setPBSCustomeColor2(0x778899);
    saved.setPBSCustomeColor1(0xAABBCC);
    // Writing never fails in FailingBag, so every property is stored; only the later read of key
    // throws.
    FailingBag bag(key);
    saved.WriteProperties(bag);

    // A default-constructed bar, without InitProperties, gives the value that a skipped row leaves
    // behind.
    const ProgressBar fresh;
    QVariantMap expected = propertiesOf(saved);
    // The failing key itself also keeps the fresh value; every other property must come back as
    // saved.
    alsoFresh << key;
    for (const QString &name : std::as_const(alsoFresh))
        expected[name] = propertiesOf(fresh).value(name);

    ProgressBar bar;
    // ReadProperties must log a warning that starts with the key; the key is escaped for the
    // pattern, and QTest fails the test if the warning never appears.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Skipped the saved property %1: ")
                                                .arg(QRegularExpression::escape(key))));
    bar.ReadProperties(bag);
    // Reading carries on after the exception, so every property other than the failing ones still
    // loads.
    QCOMPARE(propertiesOf(bar), expected);
}

void ProgressBarPropertiesTest::enabledReadsAnyNonZeroNumberAsTrue_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("enabled");

    // Fractions such as 0.4 or "0.3" count as true even though they would truncate to 0 as
    // integers, and so does -1; zero and the word "False" read as false.
    QTest::newRow("fraction") << QVariant(0.4) << true;
    QTest::newRow("fraction as text") << QVariant(QStringLiteral("0.3")) << true;
    QTest::newRow("negative") << QVariant(-1) << true;
    QTest::newRow("zero") << QVariant(0) << false;
    QTest::newRow("zero as text") << QVariant(QStringLiteral("0")) << false;
    QTest::newRow("word") << QVariant(QStringLiteral("False")) << false;
}

void ProgressBarPropertiesTest::enabledReadsAnyNonZeroNumberAsTrue()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, enabled);

    MemoryPropertyBag bag;
    bag.WriteProperty(QStringLiteral("Enabled"), stored, QVariant());
    ProgressBar bar;
    // Starting from the opposite state shows that the read actually set Enabled.
    bar.setEnabled(!enabled);
    bar.ReadProperties(bag);
    QCOMPARE(bar.Enabled(), enabled);
}

QTEST_MAIN(ProgressBarPropertiesTest)
#include "tst_progressbar_properties.moc"
