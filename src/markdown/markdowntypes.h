#pragma once

// The markdown engine's model for QML, and the text styles of the message view that depend on the machine.

#include "markdownblockmodel.h"

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

namespace talvora {

struct MarkdownBlockModelForeign {
    Q_GADGET
    QML_FOREIGN(talvora::MarkdownBlockModel)
    QML_NAMED_ELEMENT(MarkdownBlockModel)
};

class MarkdownFonts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The code blocks' family: the bundled Roboto Mono (codeFontFamily()).
    Q_PROPERTY(QString codeFamily READ codeFamily CONSTANT)

public:
    using QObject::QObject;
    static QString codeFamily();
};

// The text a reader sees of blocks: text blocks as their rich text shows them, code as written, pictures by their
// alt text; blocks apart by a blank line.
QString blockPlainText(const MarkdownBlock &block);
QString plainText(const MarkdownBlockModel &model, int limit = -1);

class MarkdownSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // The first `limit` blocks' text (all blocks' while it is negative).
    Q_INVOKABLE QString plainText(talvora::MarkdownBlockModel *model, int limit = -1) const;
};

} // namespace talvora
