/*
 * Draws a sunken line-edit frame from the current style and paints only the first MaxShownChars
 * characters of the held text inside it; setText stores the text and schedules a repaint.
 */
#include "app/working_text_box.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

WorkingTextBox::WorkingTextBox(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void WorkingTextBox::setText(const QString &text)
{
    m_text = text;
    update();
}

QSize WorkingTextBox::sizeHint() const
{
    // About twelve average characters wide, and one text line tall plus 6 pixels for the frame.
    return {fontMetrics().averageCharWidth() * 12, fontMetrics().height() + 6};
}

void WorkingTextBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionFrame panel;
    panel.initFrom(this);
    panel.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this);
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);

    const QRect inside = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    // Only a bounded prefix is laid out, so a megabyte of text costs at most 256 characters per
    // paint.
    const QString shown = m_text.first(std::min(m_text.size(), MaxShownChars));
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(inside.adjusted(2, 0, -2, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
