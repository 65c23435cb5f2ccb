#pragma once

#include "backend/parseresponse.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqml.h>

class QQmlEngine;
class QJSEngine;

namespace talvora {

// One emoji of the chooser's table: the character sequence (joiners and variation selectors included), its English
// name in title case and whether it comes in skin-tone variants.
struct Emoji {
    QString emoji;
    QString name;
    bool hasSkinTone = false;

    // "Emoji: 😀, Name: Grinning Face, HasSkinTone: false".
    QString toString() const;
    // {"emoji": ..., "name": ..., "hasSkinTone": ...}, in this order.
    Json toJson() const;
};

// The 377 emoji the chooser offers, in its order (faces, hands and body parts, people and families, clothing and
// accessories). Built on first use, never changed.
const QList<Emoji> &emojiTable();

// The table for QML: the emoji column in table order.
class EmojiTable : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList emojis READ emojis CONSTANT)

public:
    explicit EmojiTable(QObject *parent = nullptr);
    static EmojiTable *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    static QStringList emojis();
};

} // namespace talvora
