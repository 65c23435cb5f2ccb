#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqml.h>

namespace talvora {

// One line of text filled with a left-to-right gradient. Its implicit size is the text's.
class GradientText : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY appearanceChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY appearanceChanged)
    Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY appearanceChanged)

public:
    explicit GradientText(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    QColor startColor() const { return m_start; }
    void setStartColor(const QColor &color);
    QColor endColor() const { return m_end; }
    void setEndColor(const QColor &color);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void appearanceChanged();

private:
    void measure();

    QString m_text;
    QFont m_font;
    QColor m_start = Qt::black;
    QColor m_end = Qt::black;
};

// A rounded box filled with an optional left-to-right gradient and, over it, a picture of the program's resources
// scaled to cover the box and centred. Only resource pictures ("qrc:" or ":" paths) are drawn.
class RoundedPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY appearanceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)
    // Both transparent (the default): no gradient.
    Q_PROPERTY(QColor gradientStart READ gradientStart WRITE setGradientStart NOTIFY appearanceChanged)
    Q_PROPERTY(QColor gradientEnd READ gradientEnd WRITE setGradientEnd NOTIFY appearanceChanged)

public:
    explicit RoundedPicture(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QColor gradientStart() const { return m_gradientStart; }
    void setGradientStart(const QColor &color);
    QColor gradientEnd() const { return m_gradientEnd; }
    void setGradientEnd(const QColor &color);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void appearanceChanged();

private:
    QUrl m_source;
    QImage m_image;
    qreal m_radius = 0;
    QColor m_gradientStart = Qt::transparent;
    QColor m_gradientEnd = Qt::transparent;
};

} // namespace talvora
