#include "codefont.h"

#include <QFontDatabase>

namespace talvora {

QString codeFontFamily()
{
    const QString family = QStringLiteral("Roboto Mono");
    // Also where the system has a Roboto Mono of its own (the list of families then names each by its foundry).
    return QFontDatabase::hasFamily(family) ? family : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

} // namespace talvora
