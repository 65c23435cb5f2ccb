#include "bubblepainter.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <cmath>
#include <memory>
#include <vector>

namespace talvora {

namespace {

// The nine-part picture: a body of 2 * kCorner + 1 units, whose middle row and column are stretched. kCorner covers
// the rounded corners and the tail (12) with the blur around them (3 sigma) and the shadow's offset.
constexpr int kCorner = 16;
constexpr int kTemplateBody = 2 * kCorner + 1;

QImage templateImage(bool isUser, qreal scale)
{
    static QMutex mutex;
    static QHash<QPair<bool, qreal>, QImage> cache;
    QMutexLocker lock(&mutex);
    const auto key = qMakePair(isUser, scale);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, BubblePainter::render(QSizeF(kTemplateBody, kTemplateBody), isUser, scale));
    return *it;
}

// The nine-part picture's texture of a window, shared by every bubble the window draws in that colour at that scale
// (a texture per bubble would upload the same picture again for each, and hold a copy of it: 64 KB each with the
// software renderer). Made and used on the window's render thread; the textures go with the window's scene graph.
QSGTexture *templateTexture(QQuickWindow *window, bool isUser, qreal scale)
{
    struct Textures {
        QHash<QPair<bool, qreal>, QSGTexture *> byKind;
        QMetaObject::Connection invalidated;
        QMetaObject::Connection destroyed;
    };
    static QMutex mutex;
    static QHash<QQuickWindow *, Textures> windows;
    QMutexLocker lock(&mutex);
    auto it = windows.find(window);
    if (it == windows.end()) {
        it = windows.insert(window, {});
        it->invalidated = QObject::connect(
            window, &QQuickWindow::sceneGraphInvalidated, window,
            [window] {
                QMutexLocker lock(&mutex);
                const Textures gone = windows.take(window);
                QObject::disconnect(gone.invalidated);
                QObject::disconnect(gone.destroyed);
                qDeleteAll(gone.byKind);
            },
            Qt::DirectConnection);
        // A window goes with its scene graph (which takes the textures above); should it not, its address must not
        // find textures of a renderer that is gone.
        it->destroyed = QObject::connect(window, &QObject::destroyed, [window] {
            QMutexLocker lock(&mutex);
            windows.remove(window);
        });
    }
    const auto key = qMakePair(isUser, scale);
    QSGTexture *&texture = it->byKind[key];
    if (!texture)
        texture = window->createTextureFromImage(templateImage(isUser, scale));
    return texture;
}

// The scene-graph node of a bubble: its texture (the window's nine-part picture, or a picture of its own for a
// bubble too small to be cut in nine) and the image nodes that draw it.
class BubbleNode : public QSGNode {
public:
    QSGTexture *texture = nullptr;
    std::unique_ptr<QSGTexture> ownTexture;
    bool isUser = false;
    qreal scale = 0;
    bool nine = false;
    QSizeF size;  // the size `ownTexture` was drawn for
};

} // namespace

BubblePainter::BubblePainter(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void BubblePainter::setPart(const QString &part)
{
    if (m_part == part)
        return;
    m_part = part;
    update();
    Q_EMIT partChanged();
}

void BubblePainter::setIsUser(bool isUser)
{
    if (m_isUser == isUser)
        return;
    m_isUser = isUser;
    update();
    Q_EMIT isUserChanged();
}

QPainterPath BubblePainter::outline(QSizeF size, bool isUser)
{
    const qreal w = size.width();
    const qreal h = size.height();
    const qreal r = qMin(kRadius, qMin(w, h) / 2);
    QPainterPath body;
    // Clockwise from the top left; the tail corner is square.
    body.moveTo(0, r);
    body.arcTo(QRectF(0, 0, 2 * r, 2 * r), 180, -90);
    body.lineTo(w - r, 0);
    body.arcTo(QRectF(w - 2 * r, 0, 2 * r, 2 * r), 90, -90);
    if (isUser) {
        body.lineTo(w, h);
    } else {
        body.lineTo(w, h - r);
        body.arcTo(QRectF(w - 2 * r, h - 2 * r, 2 * r, 2 * r), 0, -90);
    }
    if (isUser) {
        body.lineTo(r, h);
        body.arcTo(QRectF(0, h - 2 * r, 2 * r, 2 * r), 270, -90);
    } else {
        body.lineTo(0, h);
    }
    body.closeSubpath();

    QPainterPath tail;
    if (isUser) {
        tail.moveTo(w, h);
        tail.quadTo(w + 5, h, w + kTail, h - 1);
        tail.quadTo(w + 5, h - 5, w, h - kTail);
    } else {
        tail.moveTo(0, h);
        tail.quadTo(-5, h, -kTail, h - 1);
        tail.quadTo(-5, h - 5, 0, h - kTail);
    }
    tail.closeSubpath();
    return body.united(tail);
}

void BubblePainter::blur(QImage &image, qreal sigma)
{
    if (sigma <= 0 || image.isNull())
        return;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[size_t(i + radius)] = std::exp(-float(i * i) / float(2 * sigma * sigma));
        sum += kernel[size_t(i + radius)];
    }
    for (float &k : kernel)
        k /= sum;

    const int w = image.width();
    const int h = image.height();
    std::vector<float> line(size_t(qMax(w, h)) * 4);
    auto pass = [&](bool horizontal) {
        const int count = horizontal ? h : w;
        const int length = horizontal ? w : h;
        for (int n = 0; n < count; ++n) {
            auto pixel = [&](int i) -> QRgb & {
                return horizontal ? reinterpret_cast<QRgb *>(image.scanLine(n))[i]
                                  : reinterpret_cast<QRgb *>(image.scanLine(i))[n];
            };
            for (int i = 0; i < length; ++i) {
                float a = 0, r = 0, g = 0, b = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int j = i + k;
                    if (j < 0 || j >= length)
                        continue;
                    const QRgb p = pixel(j);
                    const float f = kernel[size_t(k + radius)];
                    a += f * float(qAlpha(p));
                    r += f * float(qRed(p));
                    g += f * float(qGreen(p));
                    b += f * float(qBlue(p));
                }
                float *out = &line[size_t(i) * 4];
                out[0] = a;
                out[1] = r;
                out[2] = g;
                out[3] = b;
            }
            for (int i = 0; i < length; ++i) {
                const float *in = &line[size_t(i) * 4];
                pixel(i) = qRgba(qRound(in[1]), qRound(in[2]), qRound(in[3]), qRound(in[0]));
            }
        }
    };
    pass(true);
    pass(false);
}

QImage BubblePainter::render(QSizeF size, bool isUser, qreal scale)
{
    const QSize pixels(qCeil((size.width() + 2 * kOverhang) * scale), qCeil((size.height() + 2 * kOverhang) * scale));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (size.isEmpty())
        return image;
    const QPainterPath path = outline(size, isUser);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        painter.translate(kOverhang, kOverhang + kShadowOffset);
        painter.fillPath(path, QColor::fromRgba(kShadowColor));
    }
    blur(image, kShadowSigma * scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.translate(kOverhang, kOverhang);
    painter.fillPath(path, QColor::fromRgba(isUser ? kUserFill : kAssistantFill));
    image.setDevicePixelRatio(scale);
    return image;
}

void BubblePainter::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void BubblePainter::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemDevicePixelRatioHasChanged)
        update();
    QQuickItem::itemChange(change, value);
}

QSGNode *BubblePainter::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<BubbleNode *>(oldNode);
    const QSizeF size(width(), height());
    if (size.isEmpty() || !window()) {
        delete node;
        return nullptr;
    }
    if (!node)
        node = new BubbleNode;
    const qreal scale = window()->effectiveDevicePixelRatio();
    const bool whole = m_part != QLatin1String("top") && m_part != QLatin1String("middle")
                       && m_part != QLatin1String("bottom");
    // A part of a bubble is always cut from the nine parts: its rows line up with the parts above and below.
    const bool nine = !whole || (size.width() >= kTemplateBody && size.height() >= kTemplateBody);
    const bool fresh = !node->texture || node->isUser != m_isUser || node->scale != scale || node->nine != nine
                       || (!nine && node->size != size);
    if (fresh) {
        if (nine) {
            node->ownTexture.reset();
            node->texture = templateTexture(window(), m_isUser, scale);
        } else {
            node->ownTexture.reset(window()->createTextureFromImage(render(size, m_isUser, scale)));
            node->texture = node->ownTexture.get();
        }
        node->isUser = m_isUser;
        node->scale = scale;
        node->nine = nine;
        node->size = size;
        while (QSGNode *child = node->firstChild()) {
            node->removeChildNode(child);
            delete child;
        }
        for (int i = 0; i < (nine ? 9 : 1); ++i) {
            QSGImageNode *image = window()->createImageNode();
            image->setTexture(node->texture);
            image->setOwnsTexture(false);
            image->setFiltering(QSGTexture::Linear);
            node->appendChildNode(image);
        }
    }

    const qreal o = kOverhang;
    if (!nine) {
        auto *image = static_cast<QSGImageNode *>(node->firstChild());
        image->setRect(QRectF(-o, -o, size.width() + 2 * o, size.height() + 2 * o));
        image->setSourceRect(QRectF(QPointF(0, 0), node->texture->textureSize()));
        return node;
    }
    // Source edges (template units, then texture pixels) and target edges (item units) of the three columns/rows.
    const qreal c = kCorner;
    const qreal source[4] = {0, o + c, o + c + 1, o + kTemplateBody + o};
    const qreal targetX[4] = {-o, c, size.width() - c, size.width() + o};
    const bool top = whole || m_part == QLatin1String("top");
    const bool bottom = whole || m_part == QLatin1String("bottom");
    const qreal h = size.height();
    const qreal targetY[4] = {-o, top ? c : 0, bottom ? h - c : h, h + o};
    QSGNode *child = node->firstChild();
    for (int row = 0; row < 3; ++row) {
        const bool shown = row == 1 || (row == 0 && top) || (row == 2 && bottom);
        for (int column = 0; column < 3; ++column, child = child->nextSibling()) {
            auto *image = static_cast<QSGImageNode *>(child);
            if (!shown) {
                image->setRect(QRectF());
                continue;
            }
            image->setRect(QRectF(QPointF(targetX[column], targetY[row]), QPointF(targetX[column + 1], targetY[row + 1])));
            image->setSourceRect(QRectF(QPointF(source[column] * scale, source[row] * scale),
                                        QPointF(source[column + 1] * scale, source[row + 1] * scale)));
        }
    }
    return node;
}

} // namespace talvora
