/*
 * Picks the code blocks' font family once per process: the bundled Roboto Mono under either name
 * it may register as, else the system fixed-pitch font.
 */
#include "markdowntypes.h"

#include <QFontDatabase>

namespace talvora {

QString MarkdownFonts::codeFamily()
{
    // Computed on the first call only, so a font installed later is not seen.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const QString &name : {QStringLiteral("RobotoMono"), QStringLiteral("Roboto Mono")}) {
            if (families.contains(name))
                return name;
        }
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    return family;
}

} // namespace talvora
