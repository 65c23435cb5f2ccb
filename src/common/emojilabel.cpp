/*
 * Draws a short emoji string as a painted image and keeps the item's implicit size in step with
 * its text and font. Both setters go through change(), which remeasures and schedules a repaint
 * only when the value actually differs.
 */
#include "emojilabel.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace talvora {

EmojiLabel::EmojiLabel(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    measure();
}

void EmojiLabel::setText(const QString &text)
{
    if (change(m_text, text))
        Q_EMIT textChanged();
}

void EmojiLabel::setFont(const QFont &font)
{
    if (change(m_font, font))
        Q_EMIT fontChanged();
}

template <typename T>
bool EmojiLabel::change(T &member, const T &value)
{
    if (member == value)
        return false;
    member = value;
    measure();
    update();
    return true;
}

void EmojiLabel::measure()
{
    const QFontMetricsF metrics(m_font);
    // Empty text is zero wide but still a full line high; both sizes are rounded up to whole
    // pixels.
    setImplicitSize(m_text.isEmpty() ? 0 : std::ceil(metrics.horizontalAdvance(m_text)), std::ceil(metrics.height()));
}

void EmojiLabel::paint(QPainter *painter)
{
    if (m_text.isEmpty())
        return;
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter->setFont(m_font);
    painter->setPen(Qt::black);
    painter->drawText(QPointF(0, QFontMetricsF(m_font).ascent()), m_text);
}

} // namespace talvora
