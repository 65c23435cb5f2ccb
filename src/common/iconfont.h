#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

class QQmlEngine;
class QJSEngine;

namespace talvora {

// The icon fonts (npm material-icons: filled, outlined, round and sharp, bundled as resources) and the table that
// turns the program's icon code points into a font family and a glyph of it. The fonts are loaded the first time a
// family or a glyph is asked for; their data can be got ready ahead of that on a worker thread.
class IconFont : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The family that draws colour emoji.
    Q_PROPERTY(QString emojiFamily READ emojiFamily CONSTANT)

public:
    enum class Variant { Filled, Outlined, Round, Sharp };

    struct Glyph {
        uint code;          // the program's code point
        const char *name;   // the icon's name
        Variant variant;
        bool mirrored;      // flipped horizontally in right-to-left layouts
        char16_t fontCode;  // the code point in the font
    };

    explicit IconFont(QObject *parent = nullptr);
    static IconFont *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // Loads the four fonts from the resources once (with the code blocks' font); later calls only report. True when
    // all four are available.
    static bool loadFonts();
    // Gets the fonts' data ready on a worker thread, so that loading them later (on the UI thread) only adds them.
    // The data is the bundled files where they lie (plain font files), so little is left to do there. Later calls
    // do nothing.
    Q_INVOKABLE static void prepareFonts();
    static QString familyOf(Variant variant);
    // The table entry for `code`, or nullptr for a code point that the program does not use.
    static const Glyph *find(uint code);

    static QString emojiFamily() { return QStringLiteral("Noto Color Emoji"); }

    // For QML: the family, the glyph text and the mirroring of a code point; an unknown one gives the filled
    // family and an empty text.
    Q_INVOKABLE QString family(uint code) const;
    Q_INVOKABLE QString glyph(uint code) const;
    Q_INVOKABLE bool mirrored(uint code) const;
    Q_INVOKABLE bool known(uint code) const { return find(code) != nullptr; }
};

} // namespace talvora
