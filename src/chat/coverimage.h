#pragma once

#include "messageimage.h"

namespace talvora {

// A picture from an address (the same addresses as MessageImage: http, https and data: pictures) scaled to cover the
// item, centred and cut to the item's rounded corners.
class CoverImage : public MessageImage {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit CoverImage(QQuickItem *parent = nullptr);

    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void radiusChanged();

private:
    qreal m_radius = 0;
};

} // namespace talvora
