#pragma once

#include "progressbar/bar_painting.h"
#include "progressbar/drawing_surface.h"
#include "progressbar/progress_bar_enums.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

class PropertyBag;

// A self-drawn progress bar with colour themes, caption styles and caption effects. Every
// property change tells the host through PropertyChanged and then repaints the whole bar into a
// kept image; resizing repaints too, and paint events only show that image.
//
// A new instance has every property zero or empty. A host then runs exactly one of
// InitProperties (a newly placed bar) or ReadProperties (a bar loaded from a saved layout), and
// WriteProperties whenever it saves.
class ProgressBar : public QWidget
{
    Q_OBJECT
    Q_CLASSINFO("Value", "Progressbar Value.")
    Q_CLASSINFO("Max", "Progressbar Max Value.")
    Q_CLASSINFO("Min", "Progressbar Min Value.")
    Q_CLASSINFO("RoundedValue", "Progressbar Rounded Corner Value.")
    Q_CLASSINFO("Enabled", "Progressbar Enabled/Disabled.")
    Q_CLASSINFO("Theme", "Progressbar Styles.")
    Q_CLASSINFO("TextStyle", "Progressbar Text Style.")
    Q_CLASSINFO("TextAlignment", "Progressbar Text Alignment.")
    Q_CLASSINFO("Text", "Progressbar Text.")
    Q_CLASSINFO("TextEffectColor", "Progressbar Text Effect Color.")
    Q_CLASSINFO("TextEffect", "Progressbar Text Effect.")
    Q_CLASSINFO("TextForeColor", "Progressbar Text Color.")
    Q_CLASSINFO("TextFont", "Progressbar Text Font.")
    Q_CLASSINFO("PBSCustomeColor1", "Progressbar Style Custome Color 1.")
    Q_CLASSINFO("PBSCustomeColor2", "Progressbar Style Custome Color 2.")

    Q_PROPERTY(qint32 Value READ Value WRITE setValue)
    Q_PROPERTY(qint32 Max READ Max WRITE setMax)
    Q_PROPERTY(qint32 Min READ Min WRITE setMin)
    Q_PROPERTY(qint32 RoundedValue READ RoundedValue WRITE setRoundedValue)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
    Q_PROPERTY(ProgressBarEnums::Theme Theme READ Theme WRITE setTheme)
    Q_PROPERTY(ProgressBarEnums::TextStyle TextStyle READ TextStyle WRITE setTextStyle)
    Q_PROPERTY(ProgressBarEnums::Orientations Orientations READ Orientations WRITE setOrientations)
    Q_PROPERTY(
        ProgressBarEnums::TextAlignment TextAlignment READ TextAlignment WRITE setTextAlignment)
    Q_PROPERTY(QString Text READ Text WRITE setText)
    Q_PROPERTY(qint32 TextEffectColor READ TextEffectColor WRITE setTextEffectColor)
    Q_PROPERTY(ProgressBarEnums::TextEffect TextEffect READ TextEffect WRITE setTextEffect)
    Q_PROPERTY(qint32 TextForeColor READ TextForeColor WRITE setTextForeColor)
    Q_PROPERTY(QFont TextFont READ TextFont WRITE setTextFont)
    Q_PROPERTY(qint32 PBSCustomeColor1 READ PBSCustomeColor1 WRITE setPBSCustomeColor1)
    Q_PROPERTY(qint32 PBSCustomeColor2 READ PBSCustomeColor2 WRITE setPBSCustomeColor2)

public:
    explicit ProgressBar(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {295, 20}; }

    // Keeps Min <= Value <= Max.
    qint32 Value() const { return m_Value; }
    void setValue(qint32 NewValue);
    // At least 1 and above Min; lowers Value first when it no longer fits.
    qint32 Max() const { return m_Max; }
    void setMax(qint32 NewValue);
    // At least 0 and below Max; raises Value first when it no longer fits.
    qint32 Min() const { return m_Min; }
    void setMin(qint32 NewValue);
    qint32 RoundedValue() const { return m_RoundedValue; }
    void setRoundedValue(qint32 NewValue);
    // The normal or greyed look. Also enables or disables the widget.
    bool Enabled() const { return m_Enabled; }
    void setEnabled(bool NewValue);
    ProgressBarEnums::Theme Theme() const { return m_Theme; }
    void setTheme(ProgressBarEnums::Theme NewValue);
    ProgressBarEnums::TextStyle TextStyle() const { return m_TextStyle; }
    void setTextStyle(ProgressBarEnums::TextStyle NewValue);
    ProgressBarEnums::Orientations Orientations() const { return m_Orientations; }
    void setOrientations(ProgressBarEnums::Orientations NewValue);
    ProgressBarEnums::TextAlignment TextAlignment() const { return m_TextAlignment; }
    void setTextAlignment(ProgressBarEnums::TextAlignment NewValue);
    QString Text() const { return m_Text; }
    void setText(const QString &NewValue);
    ColorRef TextEffectColor() const { return m_TextEffectColor; }
    void setTextEffectColor(ColorRef NewValue);
    ProgressBarEnums::TextEffect TextEffect() const { return m_TextEffect; }
    void setTextEffect(ProgressBarEnums::TextEffect NewValue);
    ColorRef TextForeColor() const { return m_TextForeColor; }
    void setTextForeColor(ColorRef NewValue);
    // Before a font is given, the surface's own font.
    QFont TextFont() const { return m_TextFont.value_or(m_surface.Font()); }
    void setTextFont(const QFont &NewValue);
    ColorRef PBSCustomeColor1() const { return m_PBSCustomeColor1; }
    void setPBSCustomeColor1(ColorRef NewValue);
    ColorRef PBSCustomeColor2() const { return m_PBSCustomeColor2; }
    void setPBSCustomeColor2(ColorRef NewValue);

    // Fills [Left, Width) x [Top, Height) of `surface` with a two-colour gradient; Width and
    // Height are the right and bottom coordinates. Direction 0 runs left to right, 1 top to
    // bottom.
    void GradientTwoColour(DrawingSurface &surface, qint32 Direction, ColorRef StartColor,
                           ColorRef EndColor, qint32 Left, qint32 Top, qint32 Width,
                           qint32 Height) const;
    // Fills Width x Height pixels at (Left, Top) with a four-corner gradient. Throws
    // ProgressBarError (rows already drawn stay).
    void DrawGradientFourColour(DrawingSurface &surface, qint32 Left, qint32 Top, qint32 Width,
                                qint32 Height, ColorRef TopLeftColour, ColorRef TopRightColour,
                                ColorRef BottomLeftColour, ColorRef BottomRightColour) const;

    // The values of a newly placed bar, each through its setter.
    void InitProperties();
    // Restores every property from a saved layout, row by row; a row whose read, conversion or
    // setter fails is skipped and the property keeps its value.
    void ReadProperties(const PropertyBag &bag);
    // Saves every property that differs from the bag's default.
    void WriteProperties(PropertyBag &bag) const;

    // What the host offers: its font (the parent's, or the application's without a parent) and
    // its name for this bar (the object name).
    QFont AmbientFont() const;
    QString AmbientDisplayName() const;

    // The kept image the bar is painted into, at the bar's current size even while hidden.
    const QImage &image() const;

Q_SIGNALS:
    // A property changed; sent before the repaint.
    void PropertyChanged(const QString &PropertyName);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void propertyChanged(const QString &name);
    void PaintBar();
    void paintAll();
    void LoadStyleColours();
    void DrawBarText(QString caption, qint32 alignment);

    DrawingSurface m_surface;

    ProgressBarEnums::TextStyle m_TextStyle{};
    ProgressBarEnums::Theme m_Theme{};
    ProgressBarEnums::Orientations m_Orientations{};
    QString m_Text;
    ColorRef m_TextForeColor = 0;
    ProgressBarEnums::TextAlignment m_TextAlignment{};
    std::optional<QFont> m_TextFont;
    ColorRef m_TextEffectColor = 0;
    ProgressBarEnums::TextEffect m_TextEffect{};
    qint32 m_RoundedValue = 0;
    qint32 m_Min = 0;
    qint32 m_Value = 0;
    qint32 m_Max = 0;
    bool m_Enabled = false;
    BarPainting::StyleColours m_StyleColours;
    ColorRef m_PBSCustomeColor1 = 0;
    ColorRef m_PBSCustomeColor2 = 0;
};
