/*
 * Keeps the progress bar's properties in a private object and redraws the whole bar into an
 * off-screen DrawingSurface whenever one of them changes; paintEvent only copies that picture to
 * the screen. Each setter stores its value and goes through propertyChanged, which emits
 * PropertyChanged and then runs PaintBar. PaintBar wraps paintAll, which sizes the surface, sets
 * the window mask to a rounded rectangle, draws two track bands and two fill bands for the
 * orientation, then the outline and the caption. If a repaint throws, PaintBar puts back the
 * previous picture, colours and mask. ReadProperties and WriteProperties move the properties
 * through a PropertyBag, and the two gradient methods draw on a caller's QImage through a
 * temporary surface.
 */
#include "progressbar/progress_bar.h"

#include "progressbar/gradient_fill.h"
#include "progressbar/progress_bar_error.h"
#include "progressbar/progress_bar_p.h"
#include "progressbar/property_bag.h"
#include "progressbar/rounding.h"

#include <QApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>

using namespace ProgressBarEnums;
using Dorvane::Colour;
using Dorvane::DrawingSurface;
using Dorvane::nearest;
namespace BarPainting = Dorvane::BarPainting;

namespace {

Q_LOGGING_CATEGORY(lcProgressBar, "dorvane.progressbar")

// The corner ellipse's extent along one side: the rounding, no larger than the side.
int cornerExtent(qint32 rounding, int side)
{
    // The absolute value is taken in 64 bits, so a rounding of the lowest qint32 cannot overflow,
    // and a negative side counts as 0. Example: rounding -40 against a side of 19 gives 19, and
    // rounding 5 against 294 gives 5.
    return int(std::min<qint64>(std::abs(qint64(rounding)), std::max(side, 0)));
}

} // namespace

ProgressBarPrivate::ProgressBarPrivate(ProgressBar *bar)
    : q(bar)
{}

ProgressBar::ProgressBar(QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<ProgressBarPrivate>(this))
{
    // The design size of a newly placed bar.
    resize(295, 20);
    // No caption font is set yet, so the surface starts in the widget font; TextFont() reports
    // this font until setTextFont is called.
    d->surface.setFont(font());
    d->surface.resize(size());
    // paintEvent covers the whole widget with an image of the widget's size, so Qt need not erase
    // the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ProgressBar::~ProgressBar() = default;

void ProgressBarPrivate::propertyChanged(const QString &name)
{
    // The signal goes out before the repaint, so a listener sees the new value while the old
    // picture is still shown.
    Q_EMIT q->PropertyChanged(name);
    PaintBar();
}

qint32 ProgressBar::Value() const
{
    return d->Value;
}

qint32 ProgressBar::Max() const
{
    return d->Max;
}

qint32 ProgressBar::Min() const
{
    return d->Min;
}

qint32 ProgressBar::RoundedValue() const
{
    return d->RoundedValue;
}

bool ProgressBar::Enabled() const
{
    return d->Enabled;
}

ProgressBarEnums::Theme ProgressBar::Theme() const
{
    return d->Theme;
}

ProgressBarEnums::TextStyle ProgressBar::TextStyle() const
{
    return d->TextStyle;
}

ProgressBarEnums::Orientations ProgressBar::Orientations() const
{
    return d->Orientations;
}

ProgressBarEnums::TextAlignment ProgressBar::TextAlignment() const
{
    return d->TextAlignment;
}

QString ProgressBar::Text() const
{
    return d->Text;
}

Colour ProgressBar::TextEffectColor() const
{
    return d->TextEffectColor;
}

ProgressBarEnums::TextEffect ProgressBar::TextEffect() const
{
    return d->TextEffect;
}

Colour ProgressBar::TextForeColor() const
{
    return d->TextForeColor;
}

Colour ProgressBar::PBSCustomeColor1() const
{
    return d->PBSCustomeColor1;
}

Colour ProgressBar::PBSCustomeColor2() const
{
    return d->PBSCustomeColor2;
}

QFont ProgressBar::TextFont() const
{
    return d->TextFont.value_or(d->surface.font());
}

void ProgressBar::setValue(qint32 NewValue)
{
    // Clamps into [Min, Max]. The other setters keep Min below Max, so the two checks never
    // conflict. With Min 0 and Max 100, 150 becomes 100 and -3 becomes 0.
    if (NewValue > d->Max)
        NewValue = d->Max;
    if (NewValue < d->Min)
        NewValue = d->Min;
    d->Value = NewValue;
    d->propertyChanged(QStringLiteral("Value"));
}

void ProgressBar::setMax(qint32 NewValue)
{
    // Max is raised to at least 1 and to at least Min + 1, which keeps Min < Max. With Min 10, a
    // request for 5 gives Max 11.
    if (NewValue < 1)
        NewValue = 1;
    d->Max = NewValue > d->Min ? NewValue : d->Min + 1;
    // The clamped Value is emitted and repainted before the "Max" notification, so listeners see
    // the change to Value first.
    if (d->Value > d->Max)
        setValue(d->Max);
    d->propertyChanged(QStringLiteral("Max"));
}

void ProgressBar::setMin(qint32 NewValue)
{
    // Min is first pulled below Max and then raised to 0, so it ends in [0, Max - 1]; setMax keeps
    // Max at 1 or more. With Max 100, 120 gives 99 and -5 gives 0.
    if (NewValue >= d->Max)
        NewValue = d->Max - 1;
    if (NewValue < 0)
        NewValue = 0;
    d->Min = NewValue;
    if (d->Value < d->Min)
        setValue(d->Min);
    d->propertyChanged(QStringLiteral("Min"));
}

void ProgressBar::setRoundedValue(qint32 NewValue)
{
    // RoundedValue is stored unclamped; cornerExtent takes its absolute value and caps it at the
    // outline's sides when painting.
    d->RoundedValue = NewValue;
    d->propertyChanged(QStringLiteral("RoundedValue"));
}

void ProgressBar::setEnabled(bool NewValue)
{
    // Enabled is set before QWidget::setEnabled sends its EnabledChange event. changeEvent then
    // finds Enabled already in agreement and does not emit a second "Enabled".
    d->Enabled = NewValue;
    QWidget::setEnabled(NewValue);
    // No change event comes while a parent keeps the widget disabled.
    d->selfDisabled = testAttribute(Qt::WA_ForceDisabled);
    d->propertyChanged(QStringLiteral("Enabled"));
}

void ProgressBar::setTheme(ProgressBarEnums::Theme NewValue)
{
    d->Theme = NewValue;
    d->propertyChanged(QStringLiteral("Theme"));
}

void ProgressBar::setTextStyle(ProgressBarEnums::TextStyle NewValue)
{
    d->TextStyle = NewValue;
    d->propertyChanged(QStringLiteral("TextStyle"));
}

void ProgressBar::setOrientations(ProgressBarEnums::Orientations NewValue)
{
    d->Orientations = NewValue;
    d->propertyChanged(QStringLiteral("Orientations"));
}

void ProgressBar::setTextAlignment(ProgressBarEnums::TextAlignment NewValue)
{
    d->TextAlignment = NewValue;
    d->propertyChanged(QStringLiteral("TextAlignment"));
}

void ProgressBar::setText(const QString &NewValue)
{
    d->Text = NewValue;
    d->propertyChanged(QStringLiteral("Text"));
}

void ProgressBar::setTextEffectColor(Colour NewValue)
{
    d->TextEffectColor = NewValue;
    d->propertyChanged(QStringLiteral("TextEffectColor"));
}

void ProgressBar::setTextEffect(ProgressBarEnums::TextEffect NewValue)
{
    d->TextEffect = NewValue;
    d->propertyChanged(QStringLiteral("TextEffect"));
}

void ProgressBar::setTextForeColor(Colour NewValue)
{
    d->TextForeColor = NewValue;
    d->propertyChanged(QStringLiteral("TextForeColor"));
}

void ProgressBar::setTextFont(const QFont &NewValue)
{
    d->TextFont = NewValue;
    // The surface font is switched at once, and from then on FontChange events no longer replace
    // it.
    d->surface.setFont(NewValue);
    d->propertyChanged(QStringLiteral("TextFont"));
}

void ProgressBar::setPBSCustomeColor1(Colour NewValue)
{
    d->PBSCustomeColor1 = NewValue;
    d->propertyChanged(QStringLiteral("PBSCustomeColor1"));
}

void ProgressBar::setPBSCustomeColor2(Colour NewValue)
{
    d->PBSCustomeColor2 = NewValue;
    d->propertyChanged(QStringLiteral("PBSCustomeColor2"));
}

namespace {

// Runs a drawing on a caller's image through a surface and copies the pixels of `area` back,
// even when the drawing stops part way. The rest of the image, its format and its alpha stay as
// they were.
template <typename Draw> void drawOnImage(QImage &device, QRect area, Draw draw)
{
    DrawingSurface surface;
    surface.setImage(device);
    auto handBack = [&] {
        area &= device.rect();
        if (area.isEmpty())
            return;
        if (device.depth() < 8) { // no painter for these; convert the whole picture back
            device = surface.image().convertToFormat(device.format(), device.colorTable());
            return;
        }
        QPainter painter(&device);
        // Source mode writes the surface's pixels as they are instead of blending them over the
        // device's.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(area.topLeft(), surface.image(), area);
    };
    try {
        draw(surface);
    } catch (const ProgressBarError &) {
        handBack();
        throw;
    }
    handBack();
}

// The pixels between two corners, whichever way round they are given.
QRect spanned(qint64 left, qint64 top, qint64 right, qint64 bottom)
{
    // Clamping to half the int range keeps QRect's width and height arithmetic inside int.
    auto clampToInt = [](qint64 v) {
        return int(std::clamp<qint64>(v, std::numeric_limits<int>::min() / 2,
                                      std::numeric_limits<int>::max() / 2));
    };
    // Right and bottom are exclusive, hence the minus 1. Example: corners (10, 5) and (0, 0) give
    // the rect from (0, 0) to (9, 4), which is 10 by 5; equal corners give an empty rect, and
    // drawOnImage then copies nothing.
    return QRect(
        QPoint(clampToInt(std::min(left, right)), clampToInt(std::min(top, bottom))),
        QPoint(clampToInt(std::max(left, right) - 1), clampToInt(std::max(top, bottom) - 1)));
}

} // namespace

void ProgressBar::GradientTwoColour(QImage &device, qint32 Direction, Colour StartColor,
                                    Colour EndColor, qint32 Left, qint32 Top, qint32 Width,
                                    qint32 Height) const
{
    // Here Width and Height are already right and bottom coordinates, so they go to spanned as
    // corners.
    drawOnImage(device, spanned(Left, Top, Width, Height), [&](DrawingSurface &surface) {
        Dorvane::Gradient::GradientTwoColour(surface, Direction, StartColor, EndColor, Left, Top,
                                             Width, Height);
    });
}

void ProgressBar::DrawGradientFourColour(QImage &device, qint32 Left, qint32 Top, qint32 Width,
                                         qint32 Height, Colour TopLeftColour, Colour TopRightColour,
                                         Colour BottomLeftColour, Colour BottomRightColour) const
{
    // Here Width and Height are sizes; the sums are made in 64 bits so a far corner past the int
    // range cannot wrap.
    const QRect area = spanned(Left, Top, qint64(Left) + Width, qint64(Top) + Height);
    drawOnImage(device, area, [&](DrawingSurface &surface) {
        Dorvane::Gradient::DrawGradientFourColour(surface, Left, Top, Width, Height, TopLeftColour,
                                                  TopRightColour, BottomLeftColour,
                                                  BottomRightColour);
    });
}

QFont ProgressBar::AmbientFont() const
{
    // A bar without a parent falls back to the application font.
    return parentWidget() ? parentWidget()->font() : QApplication::font();
}

QString ProgressBar::AmbientDisplayName() const
{
    return objectName();
}

void ProgressBar::InitProperties()
{
    // Each of these calls repaints and emits on its own; Max comes first, so Min and Value are
    // clamped against 100.
    setMax(100);
    setMin(0);
    setValue(50);
    setRoundedValue(5);
    setEnabled(true);
    setTheme(PBSGold);
    setTextForeColor(0x000000);
    setText(QStringLiteral("Ombra ProgressBar"));
    setTextAlignment(AlignMiddleCenter);
    setTextEffect(TextEffectShadow);
    setTextEffectColor(0xFFFFFF);
    setTextStyle(TextStyleText);
    setOrientations(OrientationHorizontal);
    setTextFont(AmbientFont());
}

void ProgressBar::ReadProperties(const PropertyBag &bag)
{
    using namespace PropertyValue;
    // A row whose read, conversion or setter fails is skipped; the next row is still read.
    auto readRow = [&bag](const char *key, const QVariant &defaultValue, auto apply) {
        try {
            apply(bag.ReadProperty(QLatin1String(key), defaultValue));
        } catch (const std::exception &error) {
            qCWarning(lcProgressBar, "Skipped the saved property %s: %s", key, error.what());
        }
    };
    // A stored value that toInt32 cannot convert leaves the property unchanged, and no exception
    // is raised for it.
    auto readNumber = [&readRow](const char *key, qint32 defaultValue, auto setter) {
        readRow(key, defaultValue, [&setter](const QVariant &stored) {
            if (const auto value = toInt32(stored))
                setter(*value);
        });
    };

    // Max comes first so that Min and Value are clamped against the saved Max.
    readNumber("Max", 100, [this](qint32 v) { setMax(v); });
    readNumber("Min", 0, [this](qint32 v) { setMin(v); });
    readNumber("Value", 50, [this](qint32 v) { setValue(v); });
    readNumber("RoundedValue", 5, [this](qint32 v) { setRoundedValue(v); });
    readRow("Enabled", true, [this](const QVariant &stored) {
        if (const auto enabled = toBoolean(stored))
            setEnabled(*enabled);
    });
    readNumber("Theme", PBSGold, [this](qint32 v) { setTheme(ProgressBarEnums::Theme(v)); });
    readNumber("TextStyle", TextStyleValue,
               [this](qint32 v) { setTextStyle(ProgressBarEnums::TextStyle(v)); });
    readNumber("Orientations", OrientationHorizontal,
               [this](qint32 v) { setOrientations(ProgressBarEnums::Orientations(v)); });
    // Without a saved caption the bar takes its object name.
    readRow("Text", AmbientDisplayName(), [this](const QVariant &stored) {
        if (const auto text = toText(stored))
            setText(*text);
    });
    readNumber("TextEffectColor", 0xC8C8C8, [this](qint32 v) { setTextEffectColor(v); });
    readNumber("TextEffect", TextEffectPlain,
               [this](qint32 v) { setTextEffect(ProgressBarEnums::TextEffect(v)); });
    readNumber("TextAlignment", AlignMiddleCenter,
               [this](qint32 v) { setTextAlignment(ProgressBarEnums::TextAlignment(v)); });
    readRow("TextFont", AmbientFont(), [this](const QVariant &stored) {
        if (const auto font = toFont(stored))
            setTextFont(*font);
    });
    readNumber("TextForeColor", 0, [this](qint32 v) { setTextForeColor(v); });
    readNumber("PBSCustomeColor2", 0, [this](qint32 v) { setPBSCustomeColor2(v); });
    readNumber("PBSCustomeColor1", 0, [this](qint32 v) { setPBSCustomeColor1(v); });
}

void ProgressBar::WriteProperties(PropertyBag &bag) const
{
    auto write = [&bag](const char *key, const QVariant &value, const QVariant &defaultValue) {
        bag.WriteProperty(QLatin1String(key), value, defaultValue);
    };
    // The defaults match those ReadProperties uses, except Text: it is read with the object name
    // as default but written against an empty string.
    write("Orientations", qint32(d->Orientations), qint32(OrientationHorizontal));
    write("Max", d->Max, 100);
    write("Min", d->Min, 0);
    write("Value", d->Value, 50);
    write("RoundedValue", d->RoundedValue, 5);
    write("Enabled", d->Enabled, true);
    write("Theme", qint32(d->Theme), qint32(PBSGold));
    write("TextStyle", qint32(d->TextStyle), qint32(TextStyleValue));
    // Through TextFont(), a bar with no caption font of its own writes the surface font, which
    // follows the widget font.
    write("TextFont", TextFont(), AmbientFont());
    write("TextForeColor", d->TextForeColor, 0);
    write("TextAlignment", qint32(d->TextAlignment), qint32(AlignMiddleCenter));
    write("Text", d->Text, QString());
    write("TextEffectColor", d->TextEffectColor, 0xC8C8C8);
    write("TextEffect", qint32(d->TextEffect), qint32(TextEffectPlain));
    write("PBSCustomeColor2", d->PBSCustomeColor2, 0);
    write("PBSCustomeColor1", d->PBSCustomeColor1, 0);
}

void ProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Nothing is drawn here; the picture was already built by PaintBar.
    painter.drawImage(0, 0, d->surface.image());
}

const QImage &ProgressBar::image() const
{
    // Qt holds a hidden widget's resize event back until it is shown; the bar repaints on
    // every size change, so it takes that event now.
    if (testAttribute(Qt::WA_PendingResizeEvent) && size() != d->surface.image().size()) {
        auto *self = const_cast<ProgressBar *>(this);
        // The flag is cleared first so that Qt does not deliver the same resize event again when
        // the widget is shown.
        self->setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent event(size(), d->surface.image().size());
        // The event runs resizeEvent and so PaintBar, which leaves the returned image at the
        // widget's current size.
        QCoreApplication::sendEvent(self, &event);
    }
    return d->surface.image();
}

void ProgressBar::resizeEvent(QResizeEvent *)
{
    // Every size change rebuilds the whole picture, mask included.
    d->PaintBar();
}

void ProgressBar::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::EnabledChange:
        // Only the widget's own disabling greys it, the same as Enabled = false; a disabled
        // parent alone leaves the look as it is.
        if (const bool selfDisabled = testAttribute(Qt::WA_ForceDisabled);
            selfDisabled != d->selfDisabled) {
            d->selfDisabled = selfDisabled;
            // Enabled changes only when it disagrees with the widget's own state. A host that
            // calls QWidget::setEnabled(false) directly turns Enabled to false here and emits
            // "Enabled" once.
            if (d->Enabled == selfDisabled) {
                d->Enabled = !selfDisabled;
                d->propertyChanged(QStringLiteral("Enabled"));
            }
        }
        break;
    case QEvent::FontChange:
        // Without a caption font of its own the bar writes in the widget's font.
        if (!d->TextFont)
            d->surface.setFont(font());
        d->PaintBar();
        break;
    case QEvent::PaletteChange: // the background is the palette's window colour
        d->PaintBar();
        break;
    default:
        break;
    }
    // The base class still sees every event, including those handled above.
    QWidget::changeEvent(event);
}

void ProgressBarPrivate::LoadStyleColours()
{
    // Any other theme keeps the colours of the last repaint.
    if (const auto colours = BarPainting::ThemeColours(Theme, PBSCustomeColor1, PBSCustomeColor2))
        StyleColours = *colours;
}

void ProgressBarPrivate::PaintBar() noexcept
{
    // Repaints run from setters and from resize events; nothing may unwind into the host or
    // into Qt's event dispatch. A repaint that fails leaves the last good picture in place.
    const DrawingSurface lastSurface = surface;
    const BarPainting::StyleColours lastColours = StyleColours;
    const QRegion lastShape = q->mask();
    try {
        paintAll();
    } catch (const std::exception &error) {
        surface = lastSurface;
        StyleColours = lastColours;
        // The mask is set again only when the failed repaint changed it.
        if (q->mask() != lastShape)
            q->setMask(lastShape); // an empty region clears the mask
        qCWarning(lcProgressBar, "Repaint failed, keeping the last picture: %s", error.what());
    }
}

void ProgressBarPrivate::paintAll()
{
    // A new size starts a fresh image; an unchanged size keeps the old one, which clear() wipes
    // further down.
    surface.resize(q->size());
    const float sw = float(q->width());
    const float sh = float(q->height());

    // Window shape: a new region replaces the old one. The shape and the outline share one
    // corner ellipse that fits the outline's rectangle, so the outline lies inside the shape.
    const qint32 outlineRight = nearest(sw - 1.0f);
    const qint32 outlineBottom = nearest(sh - 1.0f);
    const int cornerWidth = cornerExtent(RoundedValue, outlineRight);
    const int cornerHeight = cornerExtent(RoundedValue, outlineBottom);
    const QRegion shape = DrawingSurface::roundedRectRegion(0, 0, nearest(sw), nearest(sh),
                                                            cornerWidth, cornerHeight);
    // An equal region is not set again.
    if (shape != q->mask())
        q->setMask(shape);

    // Max is 0 only before the first setter ran: then there is no percentage.
    const std::optional<double> percent = BarPainting::Percent(Value, Max);
    const float length = Orientations == OrientationVertical ? sh : sw;
    // The fill length is the bar's long side times the percentage over 100, rounded by nearest; 40
    // percent of a 295-pixel bar is 118. Without a percentage the fill length is 0.
    const qint32 fillLength = nearest(double(length) * percent.value_or(0.0) / 100.0);

    LoadStyleColours();
    // Greying overwrites StyleColours itself, so the greyed colours are what the next failed
    // repaint would restore.
    if (!Enabled) {
        for (Colour *slot : StyleColours.all())
            *slot = BarPainting::GreyColour(*slot);
    }

    surface.setBackColour(Dorvane::rgbToColour(q->palette().color(QPalette::Window).rgb()));
    // Clearing covers every pixel, including those outside the window mask, in the palette's
    // window colour.
    surface.clear();

    const BarPainting::StyleColours &c = StyleColours;
    const qint32 right = nearest(sw);
    const qint32 bottom = nearest(sh);
    const qint32 middle = nearest(sh / 2.0f);
    const qint32 centre = nearest(sw / 2.0f);
    // GradientTwoColour takes right and bottom coordinates. On a 20-pixel-high bar, middle is 10,
    // so the top band covers rows 0 to 9 and the bottom band rows 10 to 19.
    if (Orientations == OrientationHorizontal) {
        // Bands are the top and bottom halves; the fill grows from the left.
        Dorvane::Gradient::GradientTwoColour(surface, Dorvane::GradientTopToBottom, c.Track1Start,
                                             c.Track1End, 0, 0, right, middle);
        Dorvane::Gradient::GradientTwoColour(surface, Dorvane::GradientTopToBottom, c.Track2Start,
                                             c.Track2End, 0, middle, right, bottom);
        // The fill bands are drawn only for a Value of 1 or more, over the track bands they cover.
        if (Value >= 1) {
            Dorvane::Gradient::GradientTwoColour(surface, Dorvane::GradientTopToBottom,
                                                 c.Fill1Start, c.Fill1End, 0, 0, fillLength,
                                                 middle);
            Dorvane::Gradient::GradientTwoColour(surface, Dorvane::GradientTopToBottom,
                                                 c.Fill2Start, c.Fill2End, 0, middle, fillLength,
                                                 bottom);
        }
    } else if (Orientations == OrientationVertical) {
        // Bands are the left and right halves; the fill grows from the top.
        Dorvane::Gradient::GradientTwoColour(surface, Dorvane::GradientLeftToRight, c.Track1Start,
                                             c.Track1End, 0, 0, centre, bottom);
        Dorvane::Gradient::GradientTwoColour(surface, Dorvane::GradientLeftToRight, c.Track2Start,
                                             c.Track2End, centre, 0, right, bottom);
        if (Value >= 1) {
            // In vertical mode fillLength is the bottom coordinate of both fill halves, which
            // start at row 0.
            Dorvane::Gradient::GradientTwoColour(surface, Dorvane::GradientLeftToRight,
                                                 c.Fill1Start, c.Fill1End, 0, 0, centre,
                                                 fillLength);
            Dorvane::Gradient::GradientTwoColour(surface, Dorvane::GradientLeftToRight,
                                                 c.Fill2Start, c.Fill2End, centre, 0, right,
                                                 fillLength);
        }
    }

    // Any other orientation draws no bands, only the background, the outline and the caption. The
    // outline is drawn after the fills so it lies on top of them.
    surface.setForeColour(c.Border);
    surface.outlineRoundedRect(0, 0, outlineRight, outlineBottom, cornerWidth, cornerHeight);

    // CaptionText may give no caption, and then no text is drawn; the decimal point comes from the
    // system locale.
    if (const auto caption = BarPainting::CaptionText(TextStyle, Value, percent, Text,
                                                      QLocale::system().decimalPoint()))
        DrawBarText(*caption, TextAlignment);

    // update() only schedules paintEvent, which copies the finished image to the screen.
    q->update();
}

void ProgressBarPrivate::DrawBarText(QString caption, qint32 alignment)
{
    // A disabled bar greys both text colours, just as paintAll greys the style colours.
    const Colour main = Enabled ? TextForeColor : BarPainting::GreyColour(TextForeColor);
    const Colour effect = Enabled ? TextEffectColor : BarPainting::GreyColour(TextEffectColor);
    surface.setForeColour(main);

    // The position is worked out once from the caption's full size; each copy is then moved by its
    // own dx and dy.
    const QPoint position =
        BarPainting::CaptionPosition(alignment, float(q->width()), float(q->height()),
                                     surface.textWidth(caption), surface.textHeight(caption));
    // The copies are printed in order, so later copies cover earlier ones where they overlap.
    for (const BarPainting::CaptionCopy &copy : BarPainting::CaptionCopies(TextEffect)) {
        switch (copy.colour) {
        case BarPainting::CaptionCopy::Main:
            surface.setForeColour(main);
            break;
        case BarPainting::CaptionCopy::Effect:
            surface.setForeColour(effect);
            break;
        case BarPainting::CaptionCopy::Grey:
            surface.setForeColour(BarPainting::CaptionGrey);
            break;
        }
        // print takes its top-left corner from currentX and currentY, so both must be set before
        // each call.
        surface.currentX = float(position.x() + copy.dx);
        surface.currentY = float(position.y() + copy.dy);
        surface.print(caption);
    }
}
