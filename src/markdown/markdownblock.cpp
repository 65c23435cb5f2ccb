#include "markdownblock.h"

namespace talvora {

QString MarkdownBlock::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Paragraph: return QStringLiteral("paragraph");
    case Kind::Heading: return QStringLiteral("heading");
    case Kind::List: return QStringLiteral("list");
    case Kind::Quote: return QStringLiteral("quote");
    case Kind::Table: return QStringLiteral("table");
    case Kind::Code: return QStringLiteral("code");
    case Kind::Rule: return QStringLiteral("rule");
    case Kind::Html: return QStringLiteral("html");
    case Kind::Image: return QStringLiteral("image");
    }
    return {};
}

QString MarkdownBlock::alignName(MarkdownAlign align)
{
    switch (align) {
    case MarkdownAlign::Default: return {};
    case MarkdownAlign::Left: return QStringLiteral("left");
    case MarkdownAlign::Center: return QStringLiteral("center");
    case MarkdownAlign::Right: return QStringLiteral("right");
    }
    return {};
}

namespace richtext {

void appendEscaped(QString &out, QStringView text)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        QLatin1String entity;
        switch (c) {
        case u'&': entity = QLatin1String("&amp;"); break;
        case u'<': entity = QLatin1String("&lt;"); break;
        case u'>': entity = QLatin1String("&gt;"); break;
        case u'"': entity = QLatin1String("&quot;"); break;
        default: continue;
        }
        out.append(text.mid(from, i - from));
        out.append(entity);
        from = i + 1;
    }
    out.append(text.mid(from));
}

QString escaped(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / 16);
    appendEscaped(out, text);
    return out;
}

} // namespace richtext

} // namespace talvora
