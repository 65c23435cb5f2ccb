#pragma once

#include <QImage>
#include <QPainterPath>
#include <QQuickItem>
#include <QtQml/qqml.h>

namespace talvora {

// The speech-bubble shape behind a message: a rounded rectangle (radius 12) of the item's size whose tail corner is
// square (bottom left for the assistant, bottom right for the user), a tail reaching 12 beyond that side, and a soft
// shadow under it. The tail and the shadow are drawn outside the item's bounds (do not clip its parent).
//
// Any size is drawn from one small picture of the shape cut in nine parts whose middle row and column stretch, so a
// bubble as tall as a long code block costs no more than a short one.
class BubblePainter : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isUser READ isUser WRITE setIsUser NOTIFY isUserChanged)
    // The part of a bubble this item draws, for a bubble drawn by several items one above the other: "whole",
    // "top" (the top corners; the sides go on below), "middle" (the sides) or "bottom" (the bottom and the tail).
    Q_PROPERTY(QString part READ part WRITE setPart NOTIFY partChanged)

public:
    static constexpr qreal kRadius = 12;
    static constexpr qreal kTail = 12;
    static constexpr qreal kShadowOffset = 0.5;
    static constexpr qreal kShadowSigma = 1.0;
    static constexpr QRgb kShadowColor = 0x18000000;
    static constexpr QRgb kAssistantFill = 0xffffffff;
    static constexpr QRgb kUserFill = 0xffe5f0ff;
    // How far the drawing reaches beyond the item on every side: the tail, the blur and the shadow's offset.
    static constexpr int kOverhang = 16;

    explicit BubblePainter(QQuickItem *parent = nullptr);

    bool isUser() const { return m_isUser; }
    void setIsUser(bool isUser);
    QString part() const { return m_part; }
    void setPart(const QString &part);

    // The outline (body and tail) of a bubble of `size`, origin at the body's top left.
    static QPainterPath outline(QSizeF size, bool isUser);
    // The whole drawing of a bubble of `size` at `scale` device pixels per unit: the shadow, then the fill. The
    // picture spans the body plus kOverhang on every side; the body's top left is at (kOverhang, kOverhang).
    static QImage render(QSizeF size, bool isUser, qreal scale = 1.0);
    // Gaussian blur of a premultiplied ARGB picture, in place.
    static void blur(QImage &image, qreal sigma);

Q_SIGNALS:
    void isUserChanged();
    void partChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    bool m_isUser = false;
    QString m_part = QStringLiteral("whole");
};

} // namespace talvora
