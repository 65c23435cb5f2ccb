#include "markdownblock.h"

#include <QTextDocumentFragment>

namespace talvora {

namespace {

QString shownText(const QString &richText)
{
    return QTextDocumentFragment::fromHtml(richText).toPlainText();
}

} // namespace

QString MarkdownBlock::codeRichText() const
{
    QString out;
    out.reserve(richtext::kCodeBlockOpen.size() + code.size() + code.size() / 16 + richtext::kCodeBlockClose.size());
    out += richtext::kCodeBlockOpen;
    richtext::appendEscaped(out, code);
    out += richtext::kCodeBlockClose;
    return out;
}

QString MarkdownBlock::plainText() const
{
    switch (kind) {
    case Kind::Code:
    case Kind::Html: return code;
    case Kind::Rule: return {};
    case Kind::Image: {
        QStringList alts;
        for (const MarkdownImage &image : images)
            alts << image.alt;
        return alts.join(u'\n');
    }
    case Kind::Table: {
        QStringList lines;
        for (const QStringList &row : rows) {
            QStringList cells;
            for (const QString &cell : row)
                cells << shownText(cell);
            lines << cells.join(u'\t');
        }
        return lines.join(u'\n');
    }
    case Kind::List: {
        QStringList lines;
        for (const MarkdownListItem &item : items) {
            QString marker = QString(2 * item.depth, u' ');
            marker += item.ordered ? QString::number(item.number) + QLatin1String(". ") : QStringLiteral("\u2022 ");
            if (item.task)
                marker += item.checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 ");
            lines << marker + shownText(item.richText).trimmed();
        }
        return lines.join(u'\n');
    }
    default: return shownText(richText);
    }
}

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
