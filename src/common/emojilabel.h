#pragma once

#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqml.h>

namespace talvora {

// A short text in the colour emoji font (a chat's emoji), drawn as a picture of its own. As scene graph text, colour
// glyphs need a shader program and a glyph texture of their own, which a software renderer keeps in the program's
// memory for as long as any shows; a picture is drawn with the texture program that every screen uses anyway. Sized
// as a one-line Text of the same font and text: the text's advance wide, the font's line high, baseline at its ascent.
class EmojiLabel : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)

public:
    explicit EmojiLabel(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();
    void fontChanged();

private:
    // Sets `member` to `value`, measures and redraws; whether it changed.
    template <typename T>
    bool change(T &member, const T &value);
    void measure();

    QString m_text;
    QFont m_font;
};

} // namespace talvora
