#include "markdowntypes.h"

#include "codefont.h"
#include "iconfont.h"

namespace talvora {

QString MarkdownFonts::codeFamily()
{
    // The bundled fonts are loaded together, whichever a screen shows first: code may come before any icon. Asked
    // once: every code block's text reads it, and finding a family goes through the system's font configuration.
    static const QString family = [] {
        IconFont::loadFonts();
        return codeFontFamily();
    }();
    return family;
}

QString blockPlainText(const MarkdownBlock &block) { return block.plainText(); }

QString plainText(const MarkdownBlockModel &model, int limit)
{
    QStringList blocks;
    const int rows = limit < 0 ? model.count() : qMin(limit, model.count());
    for (int row = 0; row < rows; ++row) {
        if (const MarkdownBlockPtr block = model.block(row))
            blocks.append(blockPlainText(*block));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QString MarkdownSupport::plainText(MarkdownBlockModel *model, int limit) const
{
    return model ? talvora::plainText(*model, limit) : QString();
}

} // namespace talvora
