#include "markdowntypes.h"

#include <QFontDatabase>
#include <QTextDocumentFragment>

namespace talvora {

QString MarkdownFonts::codeFamily()
{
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

QString blockPlainText(const MarkdownBlock &block)
{
    switch (block.kind) {
    case MarkdownBlock::Kind::Code:
    case MarkdownBlock::Kind::Html:
        return block.code;
    case MarkdownBlock::Kind::Rule:
        return QString();
    case MarkdownBlock::Kind::Image: {
        QStringList alts;
        for (const MarkdownImage &image : block.images)
            alts.append(image.alt);
        return alts.join(QLatin1Char('\n'));
    }
    default:
        return QTextDocumentFragment::fromHtml(block.richText).toPlainText();
    }
}

QString plainText(const MarkdownBlockModel &model)
{
    QStringList blocks;
    for (int row = 0; row < model.count(); ++row) {
        if (const MarkdownBlockPtr block = model.block(row))
            blocks.append(blockPlainText(*block));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QString MarkdownSupport::plainText(MarkdownBlockModel *model) const { return model ? talvora::plainText(*model) : QString(); }

} // namespace talvora
