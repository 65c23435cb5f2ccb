#include "markdownparser.h"

#include <md4c.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace talvora {

namespace {

constexpr unsigned kFlags = MD_DIALECT_GITHUB;

// Rich text is built as UTF-8 in std::string (md4c's text is UTF-8 and every tag is ASCII): the blocks of one parse
// share one text, and each becomes a QString when it is asked for (see MarkdownBlock).
using Bytes = std::string;
using BytesView = std::string_view;

// Inline code: size 14, colour 0xFF1C8102, the body font. Tags: size 14, colour 0xFF212121.
constexpr BytesView kCodeSpanOpen = "<span style=\"font-size:14px;color:#1c8102\">";
constexpr BytesView kTagOpen = "<span style=\"font-size:14px;color:#212121\">";
constexpr BytesView kSpanClose = "</span>";
constexpr BytesView kReplacementChar = "\xEF\xBF\xBD"; // U+FFFD

// Tables: 1 px borders in 0xd0d7de, collapsed; cells padded 6; the header row bold (a "th" is). The table gives the
// padding and the border colour to every cell, so that a cell's tag is short. (No cell background: a QML text item
// paints a cell's background behind its text only, not over its padding.)
constexpr BytesView kTableOpen = "<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" "
                                 "style=\"border-collapse:collapse;border-color:#d0d7de;border-style:solid\">";
// Lists: see enterBlock.
constexpr BytesView kListOpen = "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">";
constexpr BytesView kListMarkerOpen = "<tr><td align=\"right\" valign=\"top\" style=\"padding-right:12px\">";
constexpr BytesView kListItemOpen = "</td><td valign=\"top\">";

QString toQString(BytesView text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The characters that rich text escapes: a table, as most text has none of them.
constexpr auto kEscaped = [] {
    std::array<bool, 256> table{};
    for (const char c : {'&', '<', '>', '"'})
        table[uchar(c)] = true;
    return table;
}();

// Whether any of the 8 bytes of `word` is one that rich text escapes.
bool holdsEscaped(uint64_t word)
{
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    const auto holds = [&](char c) {
        const uint64_t x = word ^ (kOnes * uchar(c));
        return (x - kOnes) & ~x & kHighs;
    };
    return (holds('&') | holds('<') | holds('>') | holds('"')) != 0;
}

void appendEscaped(Bytes &out, BytesView text)
{
    const char *const data = text.data();
    const size_t size = text.size();
    // Most text holds nothing to escape: it is looked through 8 bytes at a time up to the first word that may (the
    // last word ending at the text's end).
    size_t clean = 0;
    uint64_t word;
    for (; clean + 8 <= size; clean += 8) {
        std::memcpy(&word, data + clean, 8);
        if (holdsEscaped(word))
            break;
    }
    if (clean < size && size >= 8) {
        std::memcpy(&word, data + size - 8, 8);
        if (!holdsEscaped(word) && clean + 8 >= size)
            clean = size;
    }
    size_t from = 0;
    for (size_t i = clean; i < size; ++i) {
        if (!kEscaped[uchar(data[i])]) [[likely]]
            continue;
        BytesView entity;
        switch (data[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        default: entity = "&quot;"; break;
        }
        out.append(data + from, i - from);
        out.append(entity);
        from = i + 1;
    }
    out.append(data + from, size - from);
}

Bytes escaped(BytesView text)
{
    Bytes out;
    out.reserve(text.size() + text.size() / 16);
    appendEscaped(out, text);
    return out;
}

BytesView trimmed(BytesView text)
{
    constexpr BytesView kBlanks = " \t\n\r\f\v";
    const size_t begin = text.find_first_not_of(kBlanks);
    if (begin == BytesView::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// The length of the white-space character starting at `at` (Unicode's white space, as \s with Unicode properties),
// or 0.
size_t spaceAt(BytesView text, size_t at)
{
    const uchar c = uchar(text[at]);
    if (c < 0x80)
        return QChar::isSpace(char32_t(c)) ? 1 : 0;
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (at + length > text.size() || length == 1)
        return 0;
    const QString ch = toQString(text.substr(at, length));
    return ch.size() == 1 && ch[0].isSpace() ? length : 0;
}

// Inline text with the hashtag syntax "#[^#]+?(?=\s+|$)": at each "#", the shortest run of characters other than "#"
// that is followed by white space or the end of the text. The "#" is not shown; the run is drawn in the tag style.
void appendWithHashtags(Bytes &out, BytesView text)
{
    size_t done = 0;
    size_t hash = text.find('#');
    while (hash != BytesView::npos) {
        size_t end = BytesView::npos;
        for (size_t at = hash + 1; at < text.size() && text[at] != '#'; ++at) {
            // The run holds at least one character; it may end before white space or at the end of the text.
            const size_t next = at + 1;
            if (next == text.size() || spaceAt(text, next) > 0) {
                end = next;
                break;
            }
        }
        if (end == BytesView::npos) {
            hash = text.find('#', hash + 1);
            continue;
        }
        appendEscaped(out, text.substr(done, hash - done));
        out += kTagOpen;
        appendEscaped(out, text.substr(hash + 1, end - hash - 1));
        out += kSpanClose;
        done = end;
        hash = text.find('#', end);
    }
    appendEscaped(out, text.substr(done));
}

// "&name;", "&#123;" or "&#x1F;" (md4c hands over only well-formed ones), as UTF-8; an unknown name stays as written.
Bytes decodeEntity(const MD_CHAR *text, MD_SIZE size)
{
    const QByteArrayView entity(text, qsizetype(size));
    if (entity.size() >= 4 && entity[1] == '#') {
        const bool hex = entity[2] == 'x' || entity[2] == 'X';
        bool ok = false;
        const uint code = entity.sliced(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return Bytes(kReplacementChar);
        const char32_t codePoint = code;
        return QString::fromUcs4(&codePoint, 1).toStdString();
    }
    struct Named {
        const char *name;
        char16_t ch;
    };
    static constexpr Named kNamed[] = {
        {"&amp;", u'&'},      {"&lt;", u'<'},       {"&gt;", u'>'},       {"&quot;", u'"'},     {"&apos;", u'\''},
        {"&nbsp;", 0x00A0},   {"&copy;", 0x00A9},   {"&reg;", 0x00AE},    {"&trade;", 0x2122},  {"&hellip;", 0x2026},
        {"&mdash;", 0x2014},  {"&ndash;", 0x2013},  {"&laquo;", 0x00AB},  {"&raquo;", 0x00BB},  {"&lsquo;", 0x2018},
        {"&rsquo;", 0x2019},  {"&ldquo;", 0x201C},  {"&rdquo;", 0x201D},  {"&bull;", 0x2022},   {"&middot;", 0x00B7},
        {"&times;", 0x00D7},  {"&divide;", 0x00F7}, {"&deg;", 0x00B0},    {"&plusmn;", 0x00B1}, {"&euro;", 0x20AC},
        {"&pound;", 0x00A3},  {"&yen;", 0x00A5},    {"&cent;", 0x00A2},   {"&sect;", 0x00A7},   {"&para;", 0x00B6},
        {"&larr;", 0x2190},   {"&rarr;", 0x2192},   {"&uarr;", 0x2191},   {"&darr;", 0x2193},   {"&harr;", 0x2194},
        {"&le;", 0x2264},     {"&ge;", 0x2265},     {"&ne;", 0x2260},     {"&asymp;", 0x2248},  {"&infin;", 0x221E},
    };
    for (const Named &named : kNamed) {
        if (entity == QByteArrayView(named.name))
            return named.ch < 0x80 ? Bytes(1, char(named.ch)) : QString(QChar(named.ch)).toStdString();
    }
    return Bytes(text, size);
}

Bytes attributeBytes(const MD_ATTRIBUTE &attribute)
{
    Bytes out;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET begin = attribute.substr_offsets[i];
        const MD_OFFSET end = attribute.substr_offsets[i + 1];
        const MD_CHAR *piece = attribute.text + begin;
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY: out += decodeEntity(piece, end - begin); break;
        case MD_TEXT_NULLCHAR: out += kReplacementChar; break;
        default: out.append(piece, end - begin); break;
        }
    }
    return out;
}

QString attributeText(const MD_ATTRIBUTE &attribute)
{
    if (!attribute.text || attribute.size == 0)
        return {};
    return toQString(attributeBytes(attribute));
}

bool isAscii(BytesView text)
{
    for (const char c : text) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

MarkdownAlign alignOf(MD_ALIGN align)
{
    switch (align) {
    case MD_ALIGN_LEFT: return MarkdownAlign::Left;
    case MD_ALIGN_CENTER: return MarkdownAlign::Center;
    case MD_ALIGN_RIGHT: return MarkdownAlign::Right;
    default: return MarkdownAlign::Default;
    }
}

BytesView cellTag(bool head, MarkdownAlign align)
{
    switch (align) {
    case MarkdownAlign::Left: return head ? "<th align=\"left\">" : "<td align=\"left\">";
    case MarkdownAlign::Center: return head ? "<th align=\"center\">" : "<td align=\"center\">";
    case MarkdownAlign::Right: return head ? "<th align=\"right\">" : "<td align=\"right\">";
    default: return head ? "<th align=\"left\">" : "<td>";
    }
}

Bytes headingTag(unsigned level, bool close)
{
    Bytes tag = close ? "</h" : "<h";
    tag += char('0' + qBound(1u, level, 6u));
    tag += '>';
    return tag;
}

void chopFinalLineBreak(Bytes &text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
}

// Builds the blocks from md4c's callbacks into one store. Every block's rich text goes to the end of m_html (the
// store's string to come: a new one begins after a block once it holds kHtmlChunk bytes), one block after the other;
// the content of the list item being read goes to the innermost capture as well (an item's own text, without its
// sub-lists), which is added to the store's items when the item ends. A cell of a top-level table holds inline text
// only: its rich text is the end of m_html from where the cell began.
class BlockBuilder {
public:
    explicit BlockBuilder(BytesView source)
        : m_source(source)
        , m_store(std::make_shared<MarkdownBlockStore>())
    {
        m_html.reserve(qMin(kHtmlChunk, 2 * source.size() + 64));
        blocks.reserve(qsizetype(source.size() / 128) + 4); // about as many as answers have
    }

    QVector<MarkdownBlockPtr> blocks;
    // Hands the last rich texts to the store, once md4c is done.
    void finish() { m_store->html.push_back(std::move(m_html)); }
    bool endsInVerbatimBlock = false;
    qsizetype verbatimBlockStart = -1;

    int enterBlock(MD_BLOCKTYPE type, void *detail);
    int leaveBlock(MD_BLOCKTYPE type, void *detail);
    int enterSpan(MD_SPANTYPE type, void *detail);
    int leaveSpan(MD_SPANTYPE type, void *detail);
    int text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size);

private:
    struct Capture {
        Bytes html;
        int item = -1; // index in the store's itemPlaces, or -1 for an item of a nested list in another block
    };
    struct ListLevel {
        bool ordered = false;
        int next = 1;
        char delimiter = '.';
    };
    // A piece of a top-level paragraph: rich text (a range of m_html), or a picture.
    struct Run {
        size_t begin = 0;
        size_t end = 0;
        bool isImage = false;
        MarkdownImage image;
        qsizetype firstLink = 0;
    };

    void write(BytesView html)
    {
        m_html += html;
        if (m_captureDepth > 0)
            m_captures[m_captureDepth - 1].html += html;
    }
    void writeBlockOnly(BytesView html) { m_html += html; }
    void addText(BytesView text)
    {
        if (m_imageDepth > 0) {
            m_alt += text;
        } else if (m_pending.empty() && (m_linkDepth > 0 || !std::memchr(text.data(), '#', text.size()))) {
            // No tag can begin before a "#": text without one goes out at once.
            const size_t from = m_html.size();
            appendEscaped(m_html, text);
            capture(from);
        } else {
            m_pending += text;
        }
    }
    void flush()
    {
        if (!m_pending.empty())
            flushPending();
    }
    void flushPending();
    // What was written to m_html from `from` on goes to the innermost capture too.
    void capture(size_t from)
    {
        if (m_captureDepth > 0)
            m_captures[m_captureDepth - 1].html.append(m_html, from);
    }
    void startTopLevel(MD_BLOCKTYPE type, void *detail);
    void finishTopLevel();
    void finishParagraph();
    bool splitsImages() const { return m_topParagraph && m_openSpans == 0 && m_linkDepth == 0; }

    // The start of the line before `at` (a position inside the source), or -1.
    qsizetype lineStartBefore(const char *at) const
    {
        if (at < m_source.data() || at > m_source.data() + m_source.size())
            return -1;
        const size_t offset = size_t(at - m_source.data());
        const size_t newline = offset == 0 ? BytesView::npos : m_source.rfind('\n', offset - 1);
        return newline == BytesView::npos ? 0 : qsizetype(newline + 1);
    }

    const BytesView m_source;
    const char *m_fenceLine = nullptr;  // a position on the opening fence line of the top-level code block
    const char *m_firstCode = nullptr;  // the first text of the top-level code block
    int m_depth = 0; // open blocks below the document; top-level blocks are at depth 1
    MD_BLOCKTYPE m_topType = MD_BLOCK_DOC;
    // The rich texts of the blocks go to one string until it holds about this many bytes, then to a new one.
    static constexpr size_t kHtmlChunk = 32 * 1024;

    // The range of m_html from `begin` to its end, or of `size` bytes.
    MarkdownBlock::Range rangeFrom(size_t begin, size_t size = size_t(-1)) const
    {
        return MarkdownBlock::Range{int(m_store->html.size()), qsizetype(begin),
                                    qsizetype(size == size_t(-1) ? m_html.size() - begin : size)};
    }

    const std::shared_ptr<MarkdownBlockStore> m_store;
    Bytes m_html; // the store's html to come
    MarkdownBlock *m_block = nullptr; // the top-level block being read, in the store
    size_t m_blockStart = 0; // where the rich text of the block being read begins in m_html
    size_t m_runStart = 0;   // where the paragraph's text after its last picture begins
    // The language of the last code block: the next ones mostly name the same.
    Bytes m_languageBytes;
    QString m_language;
    // The open captures are the first m_captureDepth; the others keep their strings' room for the next items.
    std::vector<Capture> m_captures;
    size_t m_captureDepth = 0;
    QVector<ListLevel> m_lists;

    Bytes m_pending; // inline text not yet written, waiting for the hashtag pass
    Bytes m_scratch;
    int m_openSpans = 0;
    int m_linkDepth = 0;
    int m_imageDepth = 0;
    MarkdownImage m_image;
    Bytes m_alt;

    bool m_verbatim = false; // inside a code block or an HTML block
    Bytes m_code;

    bool m_topParagraph = false;
    QVector<Run> m_runs;

    bool m_topTable = false;
    bool m_inHead = false;
    size_t m_cellStart = 0;
};

void BlockBuilder::flushPending()
{
    const size_t from = m_html.size();
    if (m_linkDepth > 0 || m_pending.find('#') == Bytes::npos)
        appendEscaped(m_html, m_pending);
    else
        appendWithHashtags(m_html, m_pending);
    m_pending.clear();
    capture(from);
}

void BlockBuilder::startTopLevel(MD_BLOCKTYPE type, void *detail)
{
    using Kind = MarkdownBlock::Kind;
    m_topType = type;
    m_block = &m_store->add();
    m_block->firstItem = int(m_store->itemPlaces.size());
    m_block->firstRow = int(m_store->rowEnds.size());
    m_block->firstCell = int(m_store->cells.size());
    m_blockStart = m_runStart = m_html.size();
    switch (type) {
    case MD_BLOCK_QUOTE: m_block->kind = Kind::Quote; break;
    case MD_BLOCK_UL:
        m_block->kind = Kind::List;
        m_block->ordered = false;
        m_block->tight = static_cast<MD_BLOCK_UL_DETAIL *>(detail)->is_tight != 0;
        break;
    case MD_BLOCK_OL: {
        const auto *ol = static_cast<MD_BLOCK_OL_DETAIL *>(detail);
        m_block->kind = Kind::List;
        m_block->ordered = true;
        m_block->start = int(ol->start);
        m_block->tight = ol->is_tight != 0;
        break;
    }
    case MD_BLOCK_HR: m_block->kind = Kind::Rule; break;
    case MD_BLOCK_H:
        m_block->kind = Kind::Heading;
        m_block->level = int(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level);
        break;
    case MD_BLOCK_CODE: {
        const auto *code = static_cast<MD_BLOCK_CODE_DETAIL *>(detail);
        m_block->kind = Kind::Code;
        if (code->lang.size > 0) {
            const Bytes language = attributeBytes(code->lang);
            if (language != m_languageBytes || m_language.isNull()) {
                m_language = toQString(language);
                m_languageBytes = language;
            }
            m_block->language = m_language;
        }
        m_block->fenced = code->fence_char != 0;
        m_fenceLine = code->info.size > 0 ? code->info.text : nullptr;
        m_firstCode = nullptr;
        break;
    }
    case MD_BLOCK_HTML: m_block->kind = Kind::Html; break;
    case MD_BLOCK_TABLE: m_block->kind = Kind::Table; break;
    default: m_block->kind = Kind::Paragraph; break;
    }
    m_topParagraph = type == MD_BLOCK_P;
    m_topTable = type == MD_BLOCK_TABLE;
    m_runs.clear();
}

int BlockBuilder::enterBlock(MD_BLOCKTYPE type, void *detail)
{
    if (type == MD_BLOCK_DOC)
        return 0;
    flush();
    ++m_depth;
    const bool top = m_depth == 1;
    if (top)
        startTopLevel(type, detail);

    switch (type) {
    case MD_BLOCK_UL:
    case MD_BLOCK_OL: {
        // A list is a table of two columns, the markers (right-aligned, so that "10." and "9." end at the same x)
        // and the items, 12 px apart; a nested list is a table inside its item.
        ListLevel level;
        level.ordered = type == MD_BLOCK_OL;
        if (level.ordered) {
            const auto *ol = static_cast<MD_BLOCK_OL_DETAIL *>(detail);
            level.next = int(ol->start);
            level.delimiter = ol->mark_delimiter == ')' ? ')' : '.';
        }
        writeBlockOnly(kListOpen);
        m_lists.append(level);
        break;
    }
    case MD_BLOCK_LI: {
        const auto *li = static_cast<MD_BLOCK_LI_DETAIL *>(detail);
        ListLevel &list = m_lists.last();
        MarkdownListItem item;
        item.depth = int(m_lists.size()) - 1;
        item.ordered = list.ordered;
        item.number = list.ordered ? list.next : 0;
        item.task = li->is_task != 0;
        item.checked = item.task && (li->task_mark == 'x' || li->task_mark == 'X');
        ++list.next;
        writeBlockOnly(kListMarkerOpen);
        if (item.task)
            writeBlockOnly(item.checked ? "\xE2\x98\x91" : "\xE2\x98\x90"); // U+2611, U+2610
        else if (item.ordered)
            writeBlockOnly(std::to_string(item.number) + list.delimiter);
        else
            writeBlockOnly(item.depth == 0 ? "\xE2\x80\xA2" : item.depth == 1 ? "\xE2\x97\xA6" : "\xE2\x96\xAA");
        writeBlockOnly(kListItemOpen);
        if (m_captureDepth == m_captures.size())
            m_captures.emplace_back();
        Capture &capture = m_captures[m_captureDepth++];
        capture.html.clear();
        capture.item = -1;
        if (m_block->kind == MarkdownBlock::Kind::List) {
            capture.item = int(m_store->itemPlaces.size());
            m_store->itemPlaces.push_back(
                MarkdownBlock::ItemPlace{item.depth, item.ordered, item.number, item.task, item.checked, 0, 0});
            ++m_block->itemCount;
        }
        break;
    }
    case MD_BLOCK_QUOTE:
        if (!top)
            write("<blockquote>");
        break;
    case MD_BLOCK_HR:
        if (!top)
            write("<hr/>");
        break;
    case MD_BLOCK_H:
        if (!top)
            write(headingTag(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level, false));
        break;
    case MD_BLOCK_CODE:
    case MD_BLOCK_HTML:
        m_verbatim = true;
        m_code.clear();
        break;
    case MD_BLOCK_P:
        if (!top)
            write("<p>");
        break;
    case MD_BLOCK_TABLE: write(kTableOpen); break;
    case MD_BLOCK_THEAD: m_inHead = true; break;
    case MD_BLOCK_TR: write("<tr>"); break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: {
        const MarkdownAlign align = alignOf(static_cast<MD_BLOCK_TD_DETAIL *>(detail)->align);
        write(cellTag(type == MD_BLOCK_TH, align));
        if (m_topTable && m_inHead)
            m_block->alignments.append(align);
        m_cellStart = m_html.size();
        break;
    }
    default: break;
    }
    return 0;
}

int BlockBuilder::leaveBlock(MD_BLOCKTYPE type, void *detail)
{
    if (type == MD_BLOCK_DOC)
        return 0;
    flush();
    const bool top = m_depth == 1;
    switch (type) {
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
        writeBlockOnly("</table>");
        m_lists.removeLast();
        break;
    case MD_BLOCK_LI: {
        const Capture &capture = m_captures[--m_captureDepth];
        if (capture.item >= 0) {
            MarkdownBlock::ItemPlace &place = m_store->itemPlaces[size_t(capture.item)];
            place.begin = qsizetype(m_store->items.size());
            place.size = qsizetype(capture.html.size());
            m_store->items += capture.html;
        }
        writeBlockOnly("</td></tr>");
        break;
    }
    case MD_BLOCK_QUOTE:
        if (!top)
            write("</blockquote>");
        break;
    case MD_BLOCK_H:
        if (!top)
            write(headingTag(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level, true));
        break;
    case MD_BLOCK_CODE:
    case MD_BLOCK_HTML: {
        m_verbatim = false;
        chopFinalLineBreak(m_code);
        if (top) {
            m_block->code = toQString(m_code);
            // Counted while the code is at hand, in a loop the compiler vectorizes.
            const char *const code = m_code.data();
            unsigned lineBreaks = 0;
            for (size_t i = 0; i < m_code.size(); ++i)
                lineBreaks += code[i] == '\n';
            m_block->codeLineBreaks = lineBreaks;
            // A code block is shown through its pieces (see MarkdownBlock::codeRichText); an HTML block as its text.
            m_html.resize(m_blockStart);
            if (m_topType == MD_BLOCK_HTML) {
                m_html += richtext::kCodeBlockOpen.latin1();
                appendEscaped(m_html, m_code);
                m_html += richtext::kCodeBlockClose.latin1();
            }
        } else {
            write("<pre>");
            write(escaped(m_code));
            write("</pre>");
        }
        m_code.clear();
        break;
    }
    case MD_BLOCK_P:
        if (!top)
            write("</p>");
        break;
    case MD_BLOCK_TABLE: write("</table>"); break;
    case MD_BLOCK_THEAD: m_inHead = false; break;
    case MD_BLOCK_TR:
        write("</tr>");
        if (m_topTable) {
            m_store->rowEnds.push_back(int(m_store->cells.size()));
            ++m_block->rowCount;
        }
        break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
        if (m_topTable)
            m_store->cells.push_back(rangeFrom(m_cellStart));
        write(type == MD_BLOCK_TH ? "</th>" : "</td>");
        break;
    default: break;
    }
    --m_depth;
    if (top)
        finishTopLevel();
    return 0;
}

void BlockBuilder::finishTopLevel()
{
    endsInVerbatimBlock = (m_topType == MD_BLOCK_CODE && m_block->fenced) || m_topType == MD_BLOCK_HTML;
    verbatimBlockStart = -1;
    if (m_topType == MD_BLOCK_CODE && m_block->fenced) {
        if (m_fenceLine) {
            verbatimBlockStart = lineStartBefore(m_fenceLine + 1);
        } else if (m_firstCode) {
            // The content starts on the line after the fence.
            const qsizetype contentLine = lineStartBefore(m_firstCode + 1);
            verbatimBlockStart = contentLine > 0 ? lineStartBefore(m_source.data() + contentLine - 1) : -1;
        }
    }
    if (m_topParagraph) {
        finishParagraph();
    } else {
        m_block->html = rangeFrom(m_blockStart);
        blocks.append(MarkdownBlockPtr(m_store, m_block));
    }
    m_block = nullptr;
    if (m_html.size() >= kHtmlChunk) {
        m_store->html.push_back(std::exchange(m_html, Bytes()));
        m_html.reserve(kHtmlChunk + kHtmlChunk / 4);
    }
    m_blockStart = m_runStart = m_html.size();
    m_topParagraph = false;
    m_topTable = false;
}

void BlockBuilder::finishParagraph()
{
    // The range of m_html that `text` (a part of it) is.
    const auto rangeOf = [this](BytesView text) {
        return rangeFrom(text.empty() ? 0 : size_t(text.data() - m_html.data()), text.size());
    };
    if (m_runs.isEmpty()) {
        m_block->html = rangeOf(trimmed(BytesView(m_html).substr(m_blockStart)));
        blocks.append(MarkdownBlockPtr(m_store, m_block));
        return;
    }
    Run last;
    last.begin = m_runStart;
    last.end = m_html.size();
    last.firstLink = m_runs.last().firstLink;
    m_runs.append(last);
    const QVector<MarkdownLink> links = m_block->links;
    // The pictures of a run of pictures are one block, whose rich text (their alt texts) is added to m_html.
    MarkdownBlock *images = nullptr;
    size_t imagesStart = 0;
    const auto addImages = [&] {
        images->html = rangeFrom(imagesStart);
        blocks.append(MarkdownBlockPtr(m_store, std::exchange(images, nullptr)));
    };
    for (qsizetype i = 0; i < m_runs.size(); ++i) {
        const Run &run = m_runs[i];
        if (run.isImage) {
            if (!images) {
                images = &m_store->add();
                images->kind = MarkdownBlock::Kind::Image;
                imagesStart = m_html.size();
            } else {
                m_html += ' ';
            }
            appendEscaped(m_html, run.image.alt.toStdString());
            images->images.append(run.image);
            continue;
        }
        const BytesView html = trimmed(BytesView(m_html).substr(run.begin, run.end - run.begin));
        if (html.empty())
            continue;
        if (images)
            addImages();
        MarkdownBlock &paragraph = m_store->add();
        paragraph.html = rangeOf(html);
        const qsizetype linkEnd = i + 1 < m_runs.size() ? m_runs[i + 1].firstLink : links.size();
        paragraph.links = links.mid(run.firstLink, linkEnd - run.firstLink);
        blocks.append(MarkdownBlockPtr(m_store, &paragraph));
    }
    if (images)
        addImages();
}

int BlockBuilder::enterSpan(MD_SPANTYPE type, void *detail)
{
    if (m_imageDepth > 0) {
        if (type == MD_SPAN_IMG)
            ++m_imageDepth;
        return 0;
    }
    flush();
    switch (type) {
    case MD_SPAN_EM: write("<i>"); break;
    case MD_SPAN_STRONG: write("<b>"); break;
    case MD_SPAN_DEL: write("<s>"); break;
    case MD_SPAN_U: write("<u>"); break;
    case MD_SPAN_CODE: write(kCodeSpanOpen); break;
    case MD_SPAN_A: {
        const auto *a = static_cast<MD_SPAN_A_DETAIL *>(detail);
        MarkdownLink link;
        m_scratch = "<a href=\"";
        if (a->href.text && a->href.size > 0) {
            const Bytes destination = attributeBytes(a->href);
            link.destination = toQString(destination);
            // Other text is written as the destination reads after its conversion (invalid UTF-8 replaced).
            appendEscaped(m_scratch, isAscii(destination) ? BytesView(destination) : link.destination.toStdString());
        }
        link.title = attributeText(a->title);
        m_scratch += "\">";
        write(m_scratch);
        m_block->links.append(link);
        ++m_linkDepth;
        break;
    }
    case MD_SPAN_IMG: {
        const auto *img = static_cast<MD_SPAN_IMG_DETAIL *>(detail);
        m_image = MarkdownImage{attributeText(img->src), QString(), attributeText(img->title)};
        m_alt.clear();
        ++m_imageDepth;
        return 0;
    }
    default: break;
    }
    ++m_openSpans;
    return 0;
}

int BlockBuilder::leaveSpan(MD_SPANTYPE type, void *)
{
    if (m_imageDepth > 0) {
        if (type != MD_SPAN_IMG || --m_imageDepth > 0)
            return 0;
        m_image.alt = toQString(m_alt);
        if (splitsImages()) {
            Run text;
            text.begin = std::exchange(m_runStart, m_html.size());
            text.end = m_html.size();
            text.firstLink = m_runs.isEmpty() ? 0 : m_runs.last().firstLink;
            m_runs.append(text);
            Run image;
            image.isImage = true;
            image.image = m_image;
            image.firstLink = m_block->links.size();
            m_runs.append(image);
        } else {
            m_block->images.append(m_image);
            write(escaped(m_alt));
        }
        m_alt.clear();
        return 0;
    }
    flush();
    switch (type) {
    case MD_SPAN_EM: write("</i>"); break;
    case MD_SPAN_STRONG: write("</b>"); break;
    case MD_SPAN_DEL: write("</s>"); break;
    case MD_SPAN_U: write("</u>"); break;
    case MD_SPAN_CODE: write(kSpanClose); break;
    case MD_SPAN_A:
        write("</a>");
        --m_linkDepth;
        break;
    default: break;
    }
    --m_openSpans;
    return 0;
}

int BlockBuilder::text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size)
{
    const BytesView bytes(text, size);
    if (m_verbatim) {
        if (!m_firstCode && m_depth == 1 && type != MD_TEXT_NULLCHAR)
            m_firstCode = text;
        m_code += type == MD_TEXT_NULLCHAR ? kReplacementChar : bytes;
        return 0;
    }
    switch (type) {
    case MD_TEXT_NULLCHAR: addText(kReplacementChar); break;
    case MD_TEXT_ENTITY: addText(decodeEntity(text, size)); break;
    case MD_TEXT_SOFTBR: addText("\n"); break;
    case MD_TEXT_BR:
        if (m_imageDepth > 0) {
            m_alt += ' ';
        } else {
            flush();
            write("<br/>");
        }
        break;
    case MD_TEXT_CODE:
    case MD_TEXT_HTML:
        // Code spans, and raw inline HTML, which is shown as its text.
        if (m_imageDepth > 0) {
            m_alt += bytes;
        } else {
            flush();
            const size_t from = m_html.size();
            appendEscaped(m_html, bytes);
            capture(from);
        }
        break;
    default: addText(bytes); break;
    }
    return 0;
}

} // namespace

MarkdownParser::Result MarkdownParser::parse(QByteArrayView utf8)
{
    BlockBuilder builder(BytesView(utf8.data(), size_t(utf8.size())));
    MD_PARSER parser{};
    parser.flags = kFlags;
    parser.enter_block = [](MD_BLOCKTYPE type, void *detail, void *userdata) {
        return static_cast<BlockBuilder *>(userdata)->enterBlock(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void *detail, void *userdata) {
        return static_cast<BlockBuilder *>(userdata)->leaveBlock(type, detail);
    };
    parser.enter_span = [](MD_SPANTYPE type, void *detail, void *userdata) {
        return static_cast<BlockBuilder *>(userdata)->enterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void *detail, void *userdata) {
        return static_cast<BlockBuilder *>(userdata)->leaveSpan(type, detail);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *userdata) {
        return static_cast<BlockBuilder *>(userdata)->text(type, text, size);
    };
    md_parse(utf8.data(), MD_SIZE(utf8.size()), &parser, &builder);
    builder.finish();
    return Result{std::move(builder.blocks), builder.endsInVerbatimBlock, builder.verbatimBlockStart};
}

QVector<MarkdownBlockPtr> MarkdownParser::parseClosed(QByteArrayView utf8, bool *closed)
{
    QByteArray probe;
    probe.reserve(utf8.size() + 2);
    probe.append(utf8.data(), utf8.size());
    probe.append(kProbe);
    return parseProbed(QByteArrayView(probe), closed);
}

QVector<MarkdownBlockPtr> MarkdownParser::parseProbed(QByteArrayView probe, bool *closed)
{
    Result result = parse(probe);
    const MarkdownBlockPtr last = result.blocks.isEmpty() ? nullptr : result.blocks.last();
    *closed = last && last->kind == MarkdownBlock::Kind::Paragraph && last->richTextUtf8() == "x" && last->links.isEmpty()
              && last->images.isEmpty();
    if (*closed)
        result.blocks.removeLast();
    return std::move(result.blocks);
}

} // namespace talvora
