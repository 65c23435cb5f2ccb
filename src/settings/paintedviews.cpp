/*
 * QML items drawn with QPainter. GradientText measures its text whenever the text or font changes,
 * and it paints the text as a path filled with a horizontal gradient. RoundedPicture loads a
 * resource image when its source changes and paints it clipped to a rounded rectangle, over an
 * optional gradient. In both items every setter emits appearanceChanged, which is connected to
 * update(), so any property change schedules a repaint.
 */
#include "paintedviews.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace talvora {

// --- GradientText -------------------------------------------------------------------------------------------------

GradientText::GradientText(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &GradientText::appearanceChanged, this, [this] { update(); });
}

void GradientText::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    measure();
    Q_EMIT appearanceChanged();
}

void GradientText::setFont(const QFont &font)
{
    if (m_font == font)
        return;
    m_font = font;
    measure();
    Q_EMIT appearanceChanged();
}

void GradientText::setStartColor(const QColor &color)
{
    if (m_start == color)
        return;
    m_start = color;
    Q_EMIT appearanceChanged();
}

void GradientText::setEndColor(const QColor &color)
{
    if (m_end == color)
        return;
    m_end = color;
    Q_EMIT appearanceChanged();
}

void GradientText::measure()
{
    const QFontMetricsF metrics(m_font);
    // Rounding up makes a width of 57.3 an implicit width of 58, so an item at its implicit size
    // holds the whole text.
    setImplicitSize(std::ceil(metrics.horizontalAdvance(m_text)), std::ceil(metrics.height()));
}

void GradientText::paint(QPainter *painter)
{
    if (m_text.isEmpty())
        return;
    const QFontMetricsF metrics(m_font);
    const qreal textWidth = metrics.horizontalAdvance(m_text);
    // Centred in the item; a narrower item cuts the text at its edges.
    const qreal x = (width() - textWidth) / 2;
    // The baseline sits one ascent below the top of the vertically centred line box.
    const qreal y = (height() - metrics.height()) / 2 + metrics.ascent();
    QPainterPath path;
    path.addText(QPointF(x, y), m_font, m_text);
    // The gradient spans the text's own width rather than the item's, so the two end colours land
    // on the first and last glyphs whatever the item's width.
    QLinearGradient gradient(QPointF(x, 0), QPointF(x + textWidth, 0));
    gradient.setColorAt(0, m_start);
    gradient.setColorAt(1, m_end);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, gradient);
}

// --- RoundedPicture -----------------------------------------------------------------------------------------------

RoundedPicture::RoundedPicture(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &RoundedPicture::appearanceChanged, this, [this] { update(); });
}

void RoundedPicture::setSource(const QUrl &source)
{
    if (m_source == source)
        return;
    m_source = source;
    QString path;
    // "qrc:/icons/a.png" becomes ":/icons/a.png", and a bare ":/..." path is taken as it is. Any
    // other scheme or plain path leaves the image null, so only the gradient is drawn.
    if (source.scheme() == QLatin1String("qrc"))
        path = QLatin1Char(':') + source.path();
    else if (source.scheme().isEmpty() && source.path().startsWith(QLatin1Char(':')))
        path = source.path();
    m_image = path.isEmpty() ? QImage() : QImage(path);
    Q_EMIT appearanceChanged();
}

void RoundedPicture::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    Q_EMIT appearanceChanged();
}

void RoundedPicture::setGradientStart(const QColor &color)
{
    if (m_gradientStart == color)
        return;
    m_gradientStart = color;
    Q_EMIT appearanceChanged();
}

void RoundedPicture::setGradientEnd(const QColor &color)
{
    if (m_gradientEnd == color)
        return;
    m_gradientEnd = color;
    Q_EMIT appearanceChanged();
}

void RoundedPicture::paint(QPainter *painter)
{
    const QRectF box(0, 0, width(), height());
    if (box.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, m_radius, m_radius);
    // The clip keeps both the gradient and the overflowing parts of the scaled picture inside the
    // rounded corners.
    painter->setClipPath(clip);
    // The gradient is painted only when at least one of its colours is not fully transparent.
    if (m_gradientStart.alpha() > 0 || m_gradientEnd.alpha() > 0) {
        QLinearGradient gradient(box.topLeft(), box.topRight());
        gradient.setColorAt(0, m_gradientStart);
        gradient.setColorAt(1, m_gradientEnd);
        painter->fillRect(box, gradient);
    }
    if (m_image.isNull())
        return;
    // Scaled to cover the box, centred.
    const qreal scale = std::max(box.width() / m_image.width(), box.height() / m_image.height());
    const QSizeF drawn(m_image.width() * scale, m_image.height() * scale);
    const QRectF target(QPointF((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2), drawn);
    painter->drawImage(target, m_image);
}

} // namespace talvora
