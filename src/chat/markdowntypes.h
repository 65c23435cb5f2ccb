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
    // The code blocks' family: "RobotoMono" when installed, else the system's fixed-pitch font.
    Q_PROPERTY(QString codeFamily READ codeFamily CONSTANT)

public:
    using QObject::QObject;
    static QString codeFamily();
};

} // namespace talvora
