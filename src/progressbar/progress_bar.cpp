#include "progressbar/progress_bar.h"

#include "progressbar/gradient_fill.h"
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

using namespace ProgressBarEnums;

namespace {

Q_LOGGING_CATEGORY(lcProgressBar, "dorvane.progressbar")

// The corner ellipse's extent along one side: the rounding, no larger than the side.
int cornerExtent(qint32 rounding, int side)
{
    return int(std::min<qint64>(std::abs(qint64(rounding)), std::max(side, 0)));
}

} // namespace

ProgressBar::ProgressBar(QWidget *parent)
    : QWidget(parent)
{
    // The design size of a newly placed bar.
    resize(295, 20);
    m_surface.setFont(font());
    m_surface.Resize(size());
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ProgressBar::propertyChanged(const QString &name)
{
    Q_EMIT PropertyChanged(name);
    PaintBar();
}

void ProgressBar::setValue(qint32 NewValue)
{
    if (NewValue > m_Max)
        NewValue = m_Max;
    if (NewValue < m_Min)
        NewValue = m_Min;
    m_Value = NewValue;
    propertyChanged(QStringLiteral("Value"));
}

void ProgressBar::setMax(qint32 NewValue)
{
    if (NewValue < 1)
        NewValue = 1;
    m_Max = NewValue > m_Min ? NewValue : m_Min + 1;
    if (m_Value > m_Max)
        setValue(m_Max);
    propertyChanged(QStringLiteral("Max"));
}

void ProgressBar::setMin(qint32 NewValue)
{
    if (NewValue >= m_Max)
        NewValue = m_Max - 1;
    if (NewValue < 0)
        NewValue = 0;
    m_Min = NewValue;
    if (m_Value < m_Min)
        setValue(m_Min);
    propertyChanged(QStringLiteral("Min"));
}

void ProgressBar::setRoundedValue(qint32 NewValue)
{
    m_RoundedValue = NewValue;
    propertyChanged(QStringLiteral("RoundedValue"));
}

void ProgressBar::setEnabled(bool NewValue)
{
    m_Enabled = NewValue;
    QWidget::setEnabled(NewValue);
    propertyChanged(QStringLiteral("Enabled"));
}

void ProgressBar::setTheme(ProgressBarEnums::Theme NewValue)
{
    m_Theme = NewValue;
    propertyChanged(QStringLiteral("Theme"));
}

void ProgressBar::setTextStyle(ProgressBarEnums::TextStyle NewValue)
{
    m_TextStyle = NewValue;
    propertyChanged(QStringLiteral("TextStyle"));
}

void ProgressBar::setOrientations(ProgressBarEnums::Orientations NewValue)
{
    m_Orientations = NewValue;
    propertyChanged(QStringLiteral("Orientations"));
}

void ProgressBar::setTextAlignment(ProgressBarEnums::TextAlignment NewValue)
{
    m_TextAlignment = NewValue;
    propertyChanged(QStringLiteral("TextAlignment"));
}

void ProgressBar::setText(const QString &NewValue)
{
    m_Text = NewValue;
    propertyChanged(QStringLiteral("Text"));
}

void ProgressBar::setTextEffectColor(ColorRef NewValue)
{
    m_TextEffectColor = NewValue;
    propertyChanged(QStringLiteral("TextEffectColor"));
}

void ProgressBar::setTextEffect(ProgressBarEnums::TextEffect NewValue)
{
    m_TextEffect = NewValue;
    propertyChanged(QStringLiteral("TextEffect"));
}

void ProgressBar::setTextForeColor(ColorRef NewValue)
{
    m_TextForeColor = NewValue;
    propertyChanged(QStringLiteral("TextForeColor"));
}

void ProgressBar::setTextFont(const QFont &NewValue)
{
    m_TextFont = NewValue;
    m_surface.setFont(NewValue);
    propertyChanged(QStringLiteral("TextFont"));
}

void ProgressBar::setPBSCustomeColor1(ColorRef NewValue)
{
    m_PBSCustomeColor1 = NewValue;
    propertyChanged(QStringLiteral("PBSCustomeColor1"));
}

void ProgressBar::setPBSCustomeColor2(ColorRef NewValue)
{
    m_PBSCustomeColor2 = NewValue;
    propertyChanged(QStringLiteral("PBSCustomeColor2"));
}

void ProgressBar::GradientTwoColour(DrawingSurface &surface, qint32 Direction, ColorRef StartColor,
                                    ColorRef EndColor, qint32 Left, qint32 Top, qint32 Width,
                                    qint32 Height) const
{
    Gradient::GradientTwoColour(surface, Direction, StartColor, EndColor, Left, Top, Width, Height);
}

void ProgressBar::DrawGradientFourColour(DrawingSurface &surface, qint32 Left, qint32 Top,
                                         qint32 Width, qint32 Height, ColorRef TopLeftColour,
                                         ColorRef TopRightColour, ColorRef BottomLeftColour,
                                         ColorRef BottomRightColour) const
{
    Gradient::DrawGradientFourColour(surface, Left, Top, Width, Height, TopLeftColour,
                                     TopRightColour, BottomLeftColour, BottomRightColour);
}

QFont ProgressBar::AmbientFont() const
{
    return parentWidget() ? parentWidget()->font() : QApplication::font();
}

QString ProgressBar::AmbientDisplayName() const
{
    return objectName();
}

void ProgressBar::InitProperties()
{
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
    write("Orientations", qint32(m_Orientations), qint32(OrientationHorizontal));
    write("Max", m_Max, 100);
    write("Min", m_Min, 0);
    write("Value", m_Value, 50);
    write("RoundedValue", m_RoundedValue, 5);
    write("Enabled", m_Enabled, true);
    write("Theme", qint32(m_Theme), qint32(PBSGold));
    write("TextStyle", qint32(m_TextStyle), qint32(TextStyleValue));
    write("TextFont", TextFont(), AmbientFont());
    write("TextForeColor", m_TextForeColor, 0);
    write("TextAlignment", qint32(m_TextAlignment), qint32(AlignMiddleCenter));
    write("Text", m_Text, QString());
    write("TextEffectColor", m_TextEffectColor, 0xC8C8C8);
    write("TextEffect", qint32(m_TextEffect), qint32(TextEffectPlain));
    write("PBSCustomeColor2", m_PBSCustomeColor2, 0);
    write("PBSCustomeColor1", m_PBSCustomeColor1, 0);
}

void ProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(0, 0, m_surface.image());
}

const QImage &ProgressBar::image() const
{
    // Qt holds a hidden widget's resize event back until it is shown; the bar repaints on
    // every size change, so it takes that event now.
    if (testAttribute(Qt::WA_PendingResizeEvent) && size() != m_surface.image().size()) {
        auto *self = const_cast<ProgressBar *>(this);
        self->setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent event(size(), m_surface.image().size());
        QCoreApplication::sendEvent(self, &event);
    }
    return m_surface.image();
}

void ProgressBar::resizeEvent(QResizeEvent *)
{
    PaintBar();
}

void ProgressBar::LoadStyleColours()
{
    // Any other theme keeps the colours of the last repaint.
    if (const auto colours =
            BarPainting::ThemeColours(m_Theme, m_PBSCustomeColor1, m_PBSCustomeColor2))
        m_StyleColours = *colours;
}

void ProgressBar::PaintBar()
{
    // Repaints run from setters and from resize events; nothing may unwind into the host or
    // into Qt's event dispatch. A repaint that fails leaves the last good picture in place.
    const DrawingSurface lastSurface = m_surface;
    const BarPainting::StyleColours lastColours = m_StyleColours;
    const QRegion lastShape = mask();
    try {
        paintAll();
    } catch (const std::exception &error) {
        m_surface = lastSurface;
        m_StyleColours = lastColours;
        if (mask() != lastShape)
            setMask(lastShape); // an empty region clears the mask
        qCWarning(lcProgressBar, "Repaint failed, keeping the last picture: %s", error.what());
    }
}

void ProgressBar::paintAll()
{
    m_surface.Resize(size());
    const float sw = float(width());
    const float sh = float(height());

    // Window shape: a new region replaces the old one. The shape and the outline share one
    // corner ellipse that fits the outline's rectangle, so the outline lies inside the shape.
    const qint32 outlineRight = nearest(sw - 1.0f);
    const qint32 outlineBottom = nearest(sh - 1.0f);
    const int cornerWidth = cornerExtent(m_RoundedValue, outlineRight);
    const int cornerHeight = cornerExtent(m_RoundedValue, outlineBottom);
    const QRegion shape = DrawingSurface::CreateRoundRectRgn(0, 0, nearest(sw), nearest(sh),
                                                             cornerWidth, cornerHeight);
    if (shape != mask())
        setMask(shape);

    // Max is 0 only before the first setter ran: then there is no percentage.
    const std::optional<double> percent = BarPainting::Percent(m_Value, m_Max);
    const float length = m_Orientations == OrientationVertical ? sh : sw;
    const qint32 fillLength = nearest(double(length) * percent.value_or(0.0) / 100.0);

    LoadStyleColours();
    if (!m_Enabled) {
        for (ColorRef *slot : m_StyleColours.all())
            *slot = BarPainting::GreyColour(*slot);
    }

    m_surface.setBackColor(rgbToColorRef(palette().color(QPalette::Window).rgb()));
    m_surface.Cls();

    const BarPainting::StyleColours &c = m_StyleColours;
    const qint32 right = nearest(sw);
    const qint32 bottom = nearest(sh);
    const qint32 middle = nearest(sh / 2.0f);
    const qint32 centre = nearest(sw / 2.0f);
    if (m_Orientations == OrientationHorizontal) {
        // Bands are the top and bottom halves; the fill grows from the left.
        GradientTwoColour(m_surface, GRADIENT_FILL_RECT_V, c.Track1Start, c.Track1End, 0, 0, right,
                          middle);
        GradientTwoColour(m_surface, GRADIENT_FILL_RECT_V, c.Track2Start, c.Track2End, 0, middle,
                          right, bottom);
        if (m_Value >= 1) {
            GradientTwoColour(m_surface, GRADIENT_FILL_RECT_V, c.Fill1Start, c.Fill1End, 0, 0,
                              fillLength, middle);
            GradientTwoColour(m_surface, GRADIENT_FILL_RECT_V, c.Fill2Start, c.Fill2End, 0, middle,
                              fillLength, bottom);
        }
    } else if (m_Orientations == OrientationVertical) {
        // Bands are the left and right halves; the fill grows from the top.
        GradientTwoColour(m_surface, GRADIENT_FILL_RECT_H, c.Track1Start, c.Track1End, 0, 0, centre,
                          bottom);
        GradientTwoColour(m_surface, GRADIENT_FILL_RECT_H, c.Track2Start, c.Track2End, centre, 0,
                          right, bottom);
        if (m_Value >= 1) {
            GradientTwoColour(m_surface, GRADIENT_FILL_RECT_H, c.Fill1Start, c.Fill1End, 0, 0,
                              centre, fillLength);
            GradientTwoColour(m_surface, GRADIENT_FILL_RECT_H, c.Fill2Start, c.Fill2End, centre, 0,
                              right, fillLength);
        }
    }

    m_surface.setForeColor(c.Border);
    m_surface.RoundRect(0, 0, outlineRight, outlineBottom, cornerWidth, cornerHeight);

    if (const auto caption = BarPainting::CaptionText(m_TextStyle, m_Value, percent, m_Text,
                                                      QLocale::system().decimalPoint()))
        DrawBarText(*caption, m_TextAlignment);

    update();
}

void ProgressBar::DrawBarText(QString caption, qint32 alignment)
{
    const ColorRef main = m_Enabled ? m_TextForeColor : BarPainting::GreyColour(m_TextForeColor);
    const ColorRef effect =
        m_Enabled ? m_TextEffectColor : BarPainting::GreyColour(m_TextEffectColor);
    m_surface.setForeColor(main);

    const QPoint position =
        BarPainting::CaptionPosition(alignment, float(width()), float(height()),
                                     m_surface.TextWidth(caption), m_surface.TextHeight(caption));
    for (const BarPainting::CaptionCopy &copy : BarPainting::CaptionCopies(m_TextEffect)) {
        switch (copy.colour) {
        case BarPainting::CaptionCopy::Main:
            m_surface.setForeColor(main);
            break;
        case BarPainting::CaptionCopy::Effect:
            m_surface.setForeColor(effect);
            break;
        case BarPainting::CaptionCopy::Grey:
            m_surface.setForeColor(BarPainting::CaptionGrey);
            break;
        }
        m_surface.CurrentX = float(position.x() + copy.dx);
        m_surface.CurrentY = float(position.y() + copy.dy);
        m_surface.Print(caption);
    }
}
