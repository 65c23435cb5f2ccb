#pragma once

#include <QString>

#include <optional>

namespace talvora {

// A drawing-image reference as an answer's markdown carries it: a picture whose alt text is "MjImage" followed by five
// words, each after a single blank: the chat key (the unique key of the window that started the task), the task's
// object id, the number of pictures, and the whole picture's width and height. Words after the fifth are ignored.
struct DrawingReference {
    QString chatKey;
    QString taskObjectId;
    int imgCount = 0;
    double width = 0;
    double height = 0;

    // True for an alt text that marks a drawing reference (it begins with "MjImage").
    static bool isReference(const QString &alt);

    // The words of a reference's alt text, split at every single blank. Yields nothing, and says why in `problem`,
    // when there are fewer than five words after "MjImage", the count is not an integer, or the width or height is not
    // a number, or not a finite one above 0 (a picture of that size cannot be laid out).
    static std::optional<DrawingReference> parse(const QString &alt, QString *problem = nullptr);
};

} // namespace talvora
