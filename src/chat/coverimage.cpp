/*
 * Draws the picture held by MessageImage so that it covers the whole item: scaled by the larger of
 * the width and height ratios, centred, and clipped to a rounded rectangle of the item's size with
 * `radius` as its corner radius.
 */
#include "coverimage.h"

#include <QPainter>
#include <QPainterPath>

namespace talvora {

CoverImage::CoverImage(QQuickItem *parent)
    : MessageImage(parent)
{
    setAntialiasing(true);
}

void CoverImage::setRadius(qreal radius)
{
    // Radii equal within qFuzzyCompare's tolerance neither repaint nor notify.
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    update();
    Q_EMIT radiusChanged();
}

void CoverImage::paint(QPainter *painter)
{
    const QImage picture = image();
    if (picture.isNull() || width() <= 0 || height() <= 0)
        return;
    // The part of the picture with the item's shape, as large as fits, centred.
    const qreal scale = std::max(width() / picture.width(), height() / picture.height());
    // Example: a 200×100 item and a 400×400 picture give scale max(0.5, 0.25) = 0.5, so the part
    // drawn is 400×200, starting at y = 100.
    const QSizeF shown(width() / scale, height() / scale);
    const QRectF source(QPointF((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2), shown);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width(), height()), m_radius, m_radius);
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter->setClipPath(shape);
    painter->drawImage(QRectF(0, 0, width(), height()), picture, source);
}

} // namespace talvora
