#pragma once

#include "progressbar/bar_painting.h"
#include "progressbar/drawing_surface.h"
#include "progressbar/progress_bar.h"
#include "progressbar/progress_bar_enums.h"

#include <QString>

#include <optional>

// The state of a ProgressBar and the private operations that paint it.
class ProgressBarPrivate
{
public:
    explicit ProgressBarPrivate(ProgressBar *bar);

    // Tells the host, then repaints.
    void propertyChanged(const QString &name);
    // Redraws everything; a repaint that fails keeps the last good picture and shape, and
    // nothing unwinds into the caller, which may be Qt's event dispatch.
    void PaintBar() noexcept;
    void LoadStyleColours();

    ProgressBar *q;
    Dorvane::DrawingSurface surface;

    ProgressBarEnums::TextStyle TextStyle{};
    ProgressBarEnums::Theme Theme{};
    ProgressBarEnums::Orientations Orientations{};
    QString Text;
    Dorvane::Colour TextForeColor = 0;
    ProgressBarEnums::TextAlignment TextAlignment{};
    std::optional<QFont> TextFont;
    Dorvane::Colour TextEffectColor = 0;
    ProgressBarEnums::TextEffect TextEffect{};
    qint32 RoundedValue = 0;
    qint32 Min = 0;
    qint32 Value = 0;
    qint32 Max = 0;
    bool Enabled = false;
    Dorvane::BarPainting::StyleColours StyleColours;
    Dorvane::Colour PBSCustomeColor1 = 0;
    Dorvane::Colour PBSCustomeColor2 = 0;

    // Whether the widget itself was last seen disabled (not through its parent).
    bool selfDisabled = false;

private:
    void paintAll();
    void DrawBarText(QString caption, qint32 alignment);
};
