/*
 * Parses the alt text of a drawing-image picture into a DrawingReference, checking the words in
 * order and stopping at the first that fails; refuse() reports the reason through the optional
 * problem pointer.
 */
#include "chat/drawingreference.h"

#include <QStringList>

#include <cmath>

namespace talvora {

namespace {

constexpr auto kMarker = QLatin1String("MjImage");

// Fills `problem` only when the caller passed one, so parse works without asking why, and it
// always yields nothing.
std::optional<DrawingReference> refuse(QString *problem, const QString &why)
{
    if (problem)
        *problem = why;
    return std::nullopt;
}

} // namespace

bool DrawingReference::isReference(const QString &alt) { return alt.startsWith(kMarker); }

std::optional<DrawingReference> DrawingReference::parse(const QString &alt, QString *problem)
{
    if (!isReference(alt))
        return refuse(problem, QStringLiteral("the alt text does not begin with \"MjImage\""));
    // Empty parts are kept, so two blanks in a row make an empty word that shifts every word after
    // it; "MjImage k t 4 1024 768" gives six words, the marker first.
    const QStringList words = alt.split(QLatin1Char(' '));
    if (words.size() < 6) {
        return refuse(problem,
                      QStringLiteral("%1 words after \"MjImage\", five are needed").arg(words.size() - 1));
    }
    DrawingReference reference;
    reference.chatKey = words.at(1);
    reference.taskObjectId = words.at(2);
    bool ok = false;
    reference.imgCount = words.at(3).toInt(&ok);
    if (!ok)
        return refuse(problem, QStringLiteral("the picture count \"%1\" is not an integer").arg(words.at(3)));
    // Calls refuse only for its message, and the lambda's false ends parse. Width is checked
    // before height, so a bad width is the one reported.
    const auto size = [&](int index, const char *name, double *out) {
        bool isNumber = false;
        *out = words.at(index).toDouble(&isNumber);
        if (!isNumber) {
            refuse(problem, QStringLiteral("the %1 \"%2\" is not a number").arg(QLatin1String(name), words.at(index)));
            return false;
        }
        if (!std::isfinite(*out) || *out <= 0) {
            refuse(problem, QStringLiteral("the %1 %2 is not a size above 0").arg(QLatin1String(name), words.at(index)));
            return false;
        }
        return true;
    };
    if (!size(4, "width", &reference.width) || !size(5, "height", &reference.height))
        return std::nullopt;
    return reference;
}

} // namespace talvora
