/*
 * Shows a gallery of ProgressBar widgets in three groups and drives all their values from one
 * slider. Each bar is made by addBar, which either restores the bar from the layout INI file or
 * applies a design callback, and then records it in m_bars. The slider's valueChanged sets the
 * value of every recorded bar. closeEvent writes every bar's properties back to the same file,
 * under the bar's object name. Because bars are matched to their saved properties by name, each
 * name must be unique and must not change between runs.
 */
#include "gallery_window.h"

#include "progressbar/progress_bar.h"
#include "progressbar/property_bag.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaEnum>
#include <QSlider>
#include <QVBoxLayout>

using namespace ProgressBarEnums;

namespace {

template <typename Enum> QString nameOf(Enum value)
{
    // Enum must be registered with Qt's meta-object system for fromType to find it; a value with
    // no key gives an empty string.
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(value));
}

} // namespace

GalleryWindow::GalleryWindow(const QString &layoutFile, QWidget *parent)
    : QWidget(parent)
    , m_layoutFile(layoutFile)
    , m_restoring(!layoutFile.isEmpty() && QFileInfo::exists(layoutFile))
{
    setWindowTitle(tr("Progress bar gallery"));
    // placeBars creates m_slider, so it must run before the slider is read or connected.
    placeBars();
    if (!m_bars.isEmpty())
        m_slider->setValue(m_bars.first()->Value());
    connect(m_slider, &QSlider::valueChanged, this, &GalleryWindow::setValueOfAll);
}

ProgressBar *GalleryWindow::addBar(const QString &name,
                                   const std::function<void(ProgressBar &)> &design)
{
    auto *bar = new ProgressBar(this);
    // The object name is the INI group that ReadProperties here and WriteProperties in closeEvent
    // both use.
    bar->setObjectName(name);
    // Exactly one of the two runs: a restored bar's saved properties are its whole design.
    if (m_restoring) {
        bar->ReadProperties(IniPropertyBag(m_layoutFile, name));
    } else {
        bar->InitProperties();
        design(*bar);
    }
    // Each bar is recorded here, so setValueOfAll and closeEvent reach all of them. The window, as
    // parent, owns them.
    m_bars.append(bar);
    return bar;
}

void GalleryWindow::placeBars()
{
    auto *layout = new QGridLayout(this);

    // Every theme, each with its own caption style, alignment and effect.
    auto *themes = new QGroupBox(tr("Themes, caption styles, alignments and effects"), this);
    auto *themeGrid = new QGridLayout(themes);
    const TextStyle styles[] = {TextStyleText, TextStyleValue, TextStylePercent};
    // The loop walks the Theme values from PBSGold to PBSCustom as integers. Styles repeat every 3
    // bars, alignments every 9 and effects every 5: index 10 gives styles[1], AlignTopLeft + 1 and
    // TextEffectPlain + 0.
    for (int theme = PBSGold; theme <= PBSCustom; ++theme) {
        const int index = theme - PBSGold;
        // The callback captures theme, index and styles by reference. That holds because addBar
        // calls it at once, within this iteration.
        auto *bar = addBar(QStringLiteral("Theme%1").arg(theme), [&](ProgressBar &bar) {
            bar.setTheme(ProgressBarEnums::Theme(theme));
            bar.setTextStyle(styles[index % 3]);
            bar.setTextAlignment(ProgressBarEnums::TextAlignment(AlignTopLeft + index % 9));
            bar.setTextEffect(ProgressBarEnums::TextEffect(TextEffectPlain + index % 5));
            bar.setText(nameOf(bar.Theme()));
            // The custom theme sets its own two colours and replaces the alignment it got from the
            // cycle.
            if (theme == PBSCustom) {
                bar.setPBSCustomeColor1(0x2080F0); // orange fill
                bar.setPBSCustomeColor2(0x806040); // slate track
                bar.setTextAlignment(AlignMiddleCenter);
            }
        });
        // Height and width are set outside the design callback, so restored bars get them too.
        bar->setFixedHeight(theme % 2 ? 20 : 24);
        bar->setMinimumWidth(295);
        // The label reads the settings back from the bar, so a restored bar shows its restored
        // theme, style, alignment and effect.
        const QString description =
            QStringLiteral("%1 · %2 · %3 · %4")
                .arg(nameOf(bar->Theme()), nameOf(bar->TextStyle()), nameOf(bar->TextAlignment()),
                     nameOf(bar->TextEffect()));
        themeGrid->addWidget(new QLabel(description, themes), index, 0);
        themeGrid->addWidget(bar, index, 1);
    }
    // The themes group spans rows 0 and 1 of column 0.
    layout->addWidget(themes, 0, 0, 2, 1);

    // Every effect on one caption, and every alignment, on a taller bar.
    auto *captions = new QGroupBox(tr("Effects and alignments"), this);
    auto *captionGrid = new QGridLayout(captions);
    // Three bars per row: effect 4 lands in row 1, column 1.
    for (int effect = 0; effect <= TextEffectShadow; ++effect) {
        auto *bar = addBar(QStringLiteral("Effect%1").arg(effect), [&](ProgressBar &bar) {
            bar.setTheme(PBSSky);
            bar.setTextForeColor(0x402000);
            // The raised effect is drawn in white; the others use the same warm tone.
            bar.setTextEffectColor(effect == TextEffectRaised ? 0xFFFFFF : 0xF0C080);
            bar.setTextEffect(ProgressBarEnums::TextEffect(effect));
            bar.setText(effect == 0 ? tr("(no caption)")
                                    : nameOf(ProgressBarEnums::TextEffect(effect)));
        });
        bar->setFixedHeight(22);
        bar->setMinimumWidth(170);
        captionGrid->addWidget(bar, effect / 3, effect % 3);
    }
    for (int alignment = AlignTopLeft; alignment <= AlignBottomRight; ++alignment) {
        auto *bar = addBar(QStringLiteral("Align%1").arg(alignment), [&](ProgressBar &bar) {
            bar.setTheme(PBSGreen);
            bar.setTextStyle(TextStylePercent);
            bar.setTextEffect(TextEffectPlain);
            bar.setTextAlignment(ProgressBarEnums::TextAlignment(alignment));
        });
        bar->setFixedHeight(34);
        bar->setMinimumWidth(110);
        // The alignment bars sit in rows 2 to 4, below the effect rows, three per column:
        // alignment 5 goes to row 3, column 1.
        captionGrid->addWidget(bar, 2 + (alignment - 1) % 3, (alignment - 1) / 3);
    }
    layout->addWidget(captions, 0, 1);

    // Vertical bars and disabled bars.
    auto *others = new QGroupBox(tr("Vertical and disabled"), this);
    auto *othersLayout = new QHBoxLayout(others);
    const Theme verticalThemes[] = {PBSGold, PBSTeal, PBSBlue, PBSMagenta, PBSRed, PBSGreenOnGrey};
    for (const Theme theme : verticalThemes) {
        auto *bar = addBar(QStringLiteral("Vertical%1").arg(int(theme)), [&](ProgressBar &bar) {
            bar.setTheme(theme);
            bar.setOrientations(OrientationVertical);
            bar.setTextStyle(TextStyleValue);
            bar.setTextAlignment(AlignBottomCenter);
            bar.setTextEffect(TextEffectPlain);
        });
        bar->setFixedSize(26, 140);
        othersLayout->addWidget(bar);
    }
    // It is made without a parent; addLayout below puts it inside othersLayout.
    auto *disabledColumn = new QVBoxLayout;
    const Theme disabledThemes[] = {PBSGold, PBSSky, PBSLime};
    for (const Theme theme : disabledThemes) {
        auto *bar = addBar(QStringLiteral("Disabled%1").arg(int(theme)), [&](ProgressBar &bar) {
            bar.setTheme(theme);
            bar.setEnabled(false);
            bar.setText(tr("Disabled %1").arg(nameOf(theme)));
        });
        bar->setFixedHeight(26);
        disabledColumn->addWidget(bar);
    }
    // The callback captures nothing and sets no theme, so this bar keeps the theme InitProperties
    // gives it.
    auto *disabledVertical = addBar(QStringLiteral("DisabledVertical"), [](ProgressBar &bar) {
        bar.setOrientations(OrientationVertical);
        bar.setTextStyle(TextStyleNone);
        bar.setEnabled(false);
    });
    disabledVertical->setFixedSize(26, 140);
    othersLayout->addWidget(disabledVertical);
    // A stretch of 1 gives the disabled column the spare width next to the vertical bars.
    othersLayout->addLayout(disabledColumn, 1);
    layout->addWidget(others, 1, 1);

    auto *sliderRow = new QHBoxLayout;
    sliderRow->addWidget(new QLabel(tr("Value"), this));
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, 100);
    sliderRow->addWidget(m_slider);
    // The slider row spans both columns under the groups.
    layout->addLayout(sliderRow, 2, 0, 1, 2);
}

void GalleryWindow::setValueOfAll(int value)
{
    // std::as_const keeps the range loop from detaching m_bars.
    for (ProgressBar *bar : std::as_const(m_bars))
        bar->setValue(value);
}

void GalleryWindow::closeEvent(QCloseEvent *event)
{
    if (!m_layoutFile.isEmpty()) {
        // Creates the folder of the layout file, so saving works when that folder does not exist
        // yet.
        QDir().mkpath(QFileInfo(m_layoutFile).absolutePath());
        for (ProgressBar *bar : std::as_const(m_bars)) {
            // Each bar gets its own bag on the same file, with its name as the group. sync after
            // each write flushes it before the next bag opens the file.
            IniPropertyBag bag(m_layoutFile, bar->objectName());
            bar->WriteProperties(bag);
            bag.sync();
        }
    }
    // Accepting the event lets the window close once the layout is saved.
    event->accept();
}
