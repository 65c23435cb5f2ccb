#pragma once

#include <QString>

namespace talvora {

// The developer-log line of a tapped link: its destination and title written as a set is, "{destination, title}",
// with "null" for a missing (null) title and a single value when both are equal.
QString linkTapLine(const QString &destination, const QString &title);

// Writes linkTapLine to the developer log (category "talvora.screens.markdown"). Links in answers are never opened.
void logLinkTap(const QString &destination, const QString &title);

} // namespace talvora
