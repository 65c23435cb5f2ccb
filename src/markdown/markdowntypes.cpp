#include "markdowntypes.h"

#include "codefont.h"
#include "iconfont.h"

namespace talvora {

QString MarkdownFonts::codeFamily()
{
    // The bundled fonts are loaded together, whichever a screen shows first: code may come before any icon.
    IconFont::loadFonts();
    return codeFontFamily();
}

QString blockPlainText(const MarkdownBlock &block) { return block.plainText(); }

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
