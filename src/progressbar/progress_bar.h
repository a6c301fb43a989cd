#pragma once

#include "progressbar/colour.h"
#include "progressbar/progress_bar_enums.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

class PropertyBag;
class ProgressBarPrivate;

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

    // Max comes before Min and Value: form loaders (uic, QUiLoader) apply properties in the
    // order Qt Designer saves them, which is this order, and Value must not be clamped against
    // a Max of 0.
    Q_PROPERTY(qint32 Max READ Max WRITE setMax)
    Q_PROPERTY(qint32 Min READ Min WRITE setMin)
    Q_PROPERTY(qint32 Value READ Value WRITE setValue)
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
    using Colour = Dorvane::Colour;

    explicit ProgressBar(QWidget *parent = nullptr);
    ~ProgressBar() override;

    QSize sizeHint() const override { return {295, 20}; }

    // Keeps Min <= Value <= Max.
    qint32 Value() const;
    void setValue(qint32 NewValue);
    // At least 1 and above Min; lowers Value first when it no longer fits.
    qint32 Max() const;
    void setMax(qint32 NewValue);
    // At least 0 and below Max; raises Value first when it no longer fits.
    qint32 Min() const;
    void setMin(qint32 NewValue);
    qint32 RoundedValue() const;
    void setRoundedValue(qint32 NewValue);
    // The normal or greyed look. Also enables or disables the widget; disabling the widget
    // itself through QWidget greys it too, a disabled parent alone does not.
    bool Enabled() const;
    void setEnabled(bool NewValue);
    ProgressBarEnums::Theme Theme() const;
    void setTheme(ProgressBarEnums::Theme NewValue);
    ProgressBarEnums::TextStyle TextStyle() const;
    void setTextStyle(ProgressBarEnums::TextStyle NewValue);
    ProgressBarEnums::Orientations Orientations() const;
    void setOrientations(ProgressBarEnums::Orientations NewValue);
    ProgressBarEnums::TextAlignment TextAlignment() const;
    void setTextAlignment(ProgressBarEnums::TextAlignment NewValue);
    QString Text() const;
    void setText(const QString &NewValue);
    Colour TextEffectColor() const;
    void setTextEffectColor(Colour NewValue);
    ProgressBarEnums::TextEffect TextEffect() const;
    void setTextEffect(ProgressBarEnums::TextEffect NewValue);
    Colour TextForeColor() const;
    void setTextForeColor(Colour NewValue);
    // Before a font is given, the widget's own font.
    QFont TextFont() const;
    void setTextFont(const QFont &NewValue);
    Colour PBSCustomeColor1() const;
    void setPBSCustomeColor1(Colour NewValue);
    Colour PBSCustomeColor2() const;
    void setPBSCustomeColor2(Colour NewValue);

    // Fills [Left, Width) x [Top, Height) of `device` with a two-colour gradient; Width and
    // Height are the right and bottom coordinates. Direction 0 runs left to right, 1 top to
    // bottom; any other draws nothing.
    void GradientTwoColour(QImage &device, qint32 Direction, Colour StartColor, Colour EndColor,
                           qint32 Left, qint32 Top, qint32 Width, qint32 Height) const;
    // Fills Width x Height pixels of `device` at (Left, Top) with a four-corner gradient.
    // Throws ProgressBarError (progress_bar_error.h); rows already drawn stay.
    void DrawGradientFourColour(QImage &device, qint32 Left, qint32 Top, qint32 Width,
                                qint32 Height, Colour TopLeftColour, Colour TopRightColour,
                                Colour BottomLeftColour, Colour BottomRightColour) const;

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
    void changeEvent(QEvent *event) override;

private:
    friend class ProgressBarPrivate;
    std::unique_ptr<ProgressBarPrivate> d;
};
