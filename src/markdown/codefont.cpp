#include "codefont.h"

#include <QFontDatabase>
#include <QStringList>

namespace talvora {

QString codeFontFamily()
{
    const QString family = QStringLiteral("Roboto Mono");
    return QFontDatabase::families().contains(family) ? family
                                                       : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

} // namespace talvora
