/*
 * Builds the emoji chooser's table from a compiled-in array of UTF-16 rows and exposes it to C++
 * whole and to QML as a single column of strings. The table and the column are each built once on
 * first use and shared afterwards.
 */
#include "emojitable.h"

namespace talvora {

namespace {

struct Row {
    const char16_t *emoji;
    const char16_t *name;
    bool hasSkinTone;
};

constexpr Row rows[] = {
#include "emojitablerows.inc"
};

} // namespace

QString Emoji::toString() const
{
    return QStringLiteral("Emoji: ") + emoji + QStringLiteral(", Name: ") + name + QStringLiteral(", HasSkinTone: ") +
           (hasSkinTone ? QStringLiteral("true") : QStringLiteral("false"));
}

Json Emoji::toJson() const
{
    return Json{{"emoji", emoji.toStdString()}, {"name", name.toStdString()}, {"hasSkinTone", hasSkinTone}};
}

const QList<Emoji> &emojiTable()
{
    static const QList<Emoji> table = [] {
        QList<Emoji> list;
        // Reserving the exact row count avoids regrowth while the rows are appended.
        list.reserve(std::size(rows));
        for (const Row &row : rows)
            list.append({QString::fromUtf16(row.emoji), QString::fromUtf16(row.name), row.hasSkinTone});
        return list;
    }();
    return table;
}

EmojiTable::EmojiTable(QObject *parent)
    : QObject(parent)
{
}

EmojiTable *EmojiTable::create(QQmlEngine *, QJSEngine *) { return new EmojiTable; }

QStringList EmojiTable::emojis()
{
    // Built from emojiTable(), so it holds the same entries in the same order.
    static const QStringList column = [] {
        QStringList list;
        for (const Emoji &e : emojiTable())
            list.append(e.emoji);
        return list;
    }();
    return column;
}

} // namespace talvora
