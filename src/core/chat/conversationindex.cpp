#include "chat/conversationindex.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstring>
#include <memory>

namespace talvora {

namespace {

using storage::SharedPieces;
using storage::SharedText;
using Json = nlohmann::ordered_json;

// A place in the text: a piece and an offset in it. Places at a piece's start are kept as (piece, 0), so a value
// that begins and ends on boundaries has offset 0 at both ends.
struct Place {
    size_t piece = 0;
    size_t offset = 0;
};

// Reads the concatenation of the pieces byte by byte, skipping empty pieces.
class Cursor {
public:
    explicit Cursor(std::vector<SharedText> pieces)
        : m_pieces(std::move(pieces))
    {
        enter();
    }

    bool atEnd() const { return m_at == m_end; }
    unsigned char peek() const { return static_cast<unsigned char>(*m_at); }
    void advance()
    {
        if (++m_at == m_end) {
            ++m_piece;
            enter();
        }
    }
    Place place() const { return {m_piece, size_t(m_at - m_begin)}; }
    const std::vector<SharedText> &pieces() const { return m_pieces; }

    // Skips plain string bytes (no quote, backslash, control or non-ASCII byte), across pieces.
    void skipPlain()
    {
        while (m_at != m_end) {
            while (m_at != m_end) {
                const auto c = static_cast<unsigned char>(*m_at);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    return;
                ++m_at;
            }
            ++m_piece;
            enter();
        }
    }

private:
    void enter()
    {
        while (m_piece < m_pieces.size() && (!m_pieces[m_piece] || m_pieces[m_piece]->empty()))
            ++m_piece;
        if (m_piece < m_pieces.size()) {
            m_begin = m_at = m_pieces[m_piece]->data();
            m_end = m_begin + m_pieces[m_piece]->size();
        } else {
            m_begin = m_at = m_end = nullptr;
        }
    }

    std::vector<SharedText> m_pieces;
    size_t m_piece = 0;
    const char *m_begin = nullptr;
    const char *m_at = nullptr;
    const char *m_end = nullptr;
};

// What a value must be for its entry to be usable.
enum class Shape {
    Any,
    Text,             // a string
    Message,          // a map whose values are strings
    Conversation,     // a list of messages
    ConversationList, // a list of conversations
};

Shape childShape(Shape shape)
{
    switch (shape) {
    case Shape::Message:
        return Shape::Text;
    case Shape::Conversation:
        return Shape::Message;
    case Shape::ConversationList:
        return Shape::Conversation;
    default:
        return Shape::Any;
    }
}

enum class Kind { Null, Object, Array, String, Boolean, Number };

const char *typeName(Kind kind)
{
    switch (kind) {
    case Kind::Null:
        return "null";
    case Kind::Object:
        return "object";
    case Kind::Array:
        return "array";
    case Kind::String:
        return "string";
    case Kind::Boolean:
        return "boolean";
    case Kind::Number:
        return "number";
    }
    return "";
}

bool shapeAccepts(Shape shape, Kind kind)
{
    switch (shape) {
    case Shape::Any:
        return true;
    case Shape::Text:
        return kind == Kind::String;
    case Shape::Message:
        return kind == Kind::Object;
    case Shape::Conversation:
    case Shape::ConversationList:
        return kind == Kind::Array;
    }
    return false;
}

void appendUtf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The scanner: a validating pass over the text with the JSON parser's grammar (no depth limit: containers are kept
// on a stack of its own). Besides validity it notes whether a value is in the form dump() writes ("canonical"):
// no blank between tokens, strings escaped as dump() escapes them, integers of at most 18 digits, no duplicate key.
class Scanner {
public:
    explicit Scanner(Cursor &cursor)
        : c(cursor)
    {
    }

    bool failed = false;

    bool skipBom()
    {
        if (c.atEnd() || c.peek() != 0xEF)
            return true;
        for (unsigned char expected : {0xEF, 0xBB, 0xBF}) {
            if (c.atEnd() || c.peek() != expected)
                return fail();
            c.advance();
        }
        return true;
    }

    // Blanks between tokens; any makes the surrounding value non-canonical.
    bool skipBlanks()
    {
        bool any = false;
        while (!c.atEnd()) {
            const auto ch = c.peek();
            if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r')
                break;
            any = true;
            c.advance();
        }
        return any;
    }

    bool fail()
    {
        failed = true;
        return false;
    }

    bool expect(unsigned char ch)
    {
        if (c.atEnd() || c.peek() != ch)
            return fail();
        c.advance();
        return true;
    }

    // A string at the cursor (which is on its opening quote). `decoded` gets its value when given.
    bool string(bool &canonical, std::string *decoded)
    {
        if (!expect('"'))
            return false;
        for (;;) {
            if (!decoded) {
                c.skipPlain();
            }
            if (c.atEnd())
                return fail();
            const auto ch = c.peek();
            if (ch == '"') {
                c.advance();
                return true;
            }
            if (ch < 0x20)
                return fail();
            if (ch == '\\') {
                c.advance();
                if (!escape(canonical, decoded))
                    return false;
                continue;
            }
            if (ch >= 0x80) {
                if (!utf8(decoded))
                    return false;
                continue;
            }
            if (decoded)
                *decoded += char(ch);
            c.advance();
        }
    }

    // A number at the cursor.
    bool number(bool &canonical)
    {
        std::string token;
        auto take = [&] {
            token += char(c.peek());
            c.advance();
        };
        auto digit = [&] { return !c.atEnd() && c.peek() >= '0' && c.peek() <= '9'; };
        if (!c.atEnd() && c.peek() == '-')
            take();
        if (!digit())
            return fail();
        if (c.peek() == '0') {
            take();
        } else {
            while (digit())
                take();
        }
        bool isFloat = false;
        if (!c.atEnd() && c.peek() == '.') {
            isFloat = true;
            take();
            if (!digit())
                return fail();
            while (digit())
                take();
        }
        if (!c.atEnd() && (c.peek() == 'e' || c.peek() == 'E')) {
            isFloat = true;
            take();
            if (!c.atEnd() && (c.peek() == '+' || c.peek() == '-'))
                take();
            if (!digit())
                return fail();
            while (digit())
                take();
        }
        const size_t digits = token.size() - (token[0] == '-' ? 1 : 0);
        if (isFloat || digits > 18 || token == "-0")
            canonical = false;
        if (isFloat || digits > 18) {
            // The parser refuses a number too large for a double (a tiny one becomes 0).
            double value = 0;
            const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
            if (result.ec == std::errc::result_out_of_range && overflows(token))
                return fail();
        }
        return true;
    }

    // A value of any kind at the cursor; `kind` gets its kind.
    bool anyValue(Kind *kind)
    {
        bool shapeOk = true;
        bool canonical = true;
        return value(Shape::Any, shapeOk, canonical, kind);
    }

    // Between the members of a list or map: blanks, then the closing bracket, or (after the first member) the
    // comma before the next member and the blanks after it.
    enum class Step { Closed, Another, Bad };
    Step nextMember(unsigned char close, bool &first)
    {
        skipBlanks();
        if (c.atEnd()) {
            fail();
            return Step::Bad;
        }
        if (c.peek() == close) {
            c.advance();
            return Step::Closed;
        }
        if (!first) {
            if (!expect(','))
                return Step::Bad;
            skipBlanks();
        }
        first = false;
        return Step::Another;
    }

    bool literal(const char *word)
    {
        for (const char *p = word; *p; ++p) {
            if (!expect(static_cast<unsigned char>(*p)))
                return false;
        }
        return true;
    }

    // One value of any kind at the cursor, blanks before it skipped. `shapeOk` turns false when the value or a part
    // of it is not of `shape`; `canonical` turns false as described above. `kind` gets the value's kind.
    bool value(Shape shape, bool &shapeOk, bool &canonical, Kind *kind = nullptr)
    {
        struct Frame {
            bool object;
            Shape children;
            std::vector<std::string> keys; // of an object, to notice duplicates
        };
        std::vector<Frame> stack;
        Shape current = shape;
        bool top = true;
        for (;;) {
            // A value begins here.
            if (skipBlanks())
                canonical = false;
            if (c.atEnd())
                return fail();
            const auto ch = c.peek();
            Kind found;
            bool opened = false;
            if (ch == '{' || ch == '[') {
                found = ch == '{' ? Kind::Object : Kind::Array;
                c.advance();
                stack.push_back(Frame{ch == '{', childShape(current), {}});
                opened = true;
            } else if (ch == '"') {
                found = Kind::String;
                if (!string(canonical, nullptr))
                    return false;
            } else if (ch == '-' || (ch >= '0' && ch <= '9')) {
                found = Kind::Number;
                if (!number(canonical))
                    return false;
            } else if (ch == 't' || ch == 'f') {
                found = Kind::Boolean;
                if (!literal(ch == 't' ? "true" : "false"))
                    return false;
            } else if (ch == 'n') {
                found = Kind::Null;
                if (!literal("null"))
                    return false;
            } else {
                return fail();
            }
            if (!shapeAccepts(current, found))
                shapeOk = false;
            if (top && kind)
                *kind = found;
            top = false;

            // After a value (or an opening bracket): close containers, or find where the next value begins.
            bool justOpened = opened;
            for (;;) {
                if (stack.empty())
                    return true;
                Frame &frame = stack.back();
                if (skipBlanks())
                    canonical = false;
                if (c.atEnd())
                    return fail();
                const auto next = c.peek();
                if (next == (frame.object ? '}' : ']')) {
                    c.advance();
                    stack.pop_back();
                    justOpened = false;
                    continue;
                }
                if (!justOpened) {
                    if (next != ',')
                        return fail();
                    c.advance();
                }
                if (frame.object) {
                    if (skipBlanks())
                        canonical = false;
                    if (c.atEnd() || c.peek() != '"')
                        return fail();
                    std::string key;
                    if (!string(canonical, &key))
                        return false;
                    for (const auto &seen : frame.keys) {
                        if (seen == key) {
                            canonical = false; // the parser keeps one of them
                            break;
                        }
                    }
                    frame.keys.push_back(std::move(key));
                    if (skipBlanks())
                        canonical = false;
                    if (!expect(':'))
                        return false;
                }
                current = frame.children;
                break;
            }
        }
    }

private:
    static int hexDigit(unsigned char ch)
    {
        if (ch >= '0' && ch <= '9')
            return ch - '0';
        if (ch >= 'a' && ch <= 'f')
            return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F')
            return ch - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; `lowerHex` turns false for an upper-case digit.
    bool hex4(char32_t &code, bool &lowerHex)
    {
        code = 0;
        for (int i = 0; i < 4; ++i) {
            if (c.atEnd())
                return fail();
            const int digit = hexDigit(c.peek());
            if (digit < 0)
                return fail();
            if (c.peek() >= 'A' && c.peek() <= 'F')
                lowerHex = false;
            code = code * 16 + char32_t(digit);
            c.advance();
        }
        return true;
    }

    // The escape after a backslash.
    bool escape(bool &canonical, std::string *decoded)
    {
        if (c.atEnd())
            return fail();
        const auto ch = c.peek();
        c.advance();
        char plain = 0;
        switch (ch) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            canonical = false; // dump() writes "/" as it is
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            char32_t code = 0;
            bool lowerHex = true;
            if (!hex4(code, lowerHex))
                return false;
            if (code >= 0xDC00 && code <= 0xDFFF)
                return fail(); // a low surrogate alone
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (!expect('\\') || !expect('u'))
                    return false;
                char32_t low = 0;
                if (!hex4(low, lowerHex))
                    return false;
                if (low < 0xDC00 || low > 0xDFFF)
                    return fail();
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            // dump() escapes control characters other than \b \f \n \r \t as \u00xx, and nothing else.
            const bool shortForm = code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t';
            if (code >= 0x20 || shortForm || !lowerHex)
                canonical = false;
            if (decoded)
                appendUtf8(*decoded, code);
            return true;
        }
        default:
            return fail();
        }
        if (decoded)
            *decoded += plain;
        return true;
    }

    // One UTF-8 sequence of two to four bytes, as the parser checks them.
    bool utf8(std::string *decoded)
    {
        const auto lead = c.peek();
        int more = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead == 0xE0) {
            more = 2;
            low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            more = 2;
        } else if (lead == 0xED) {
            more = 2;
            high = 0x9F;
        } else if (lead == 0xF0) {
            more = 3;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            more = 3;
        } else if (lead == 0xF4) {
            more = 3;
            high = 0x8F;
        } else {
            return fail();
        }
        if (decoded)
            *decoded += char(lead);
        c.advance();
        for (int i = 0; i < more; ++i) {
            if (c.atEnd())
                return fail();
            const auto ch = c.peek();
            if (ch < low || ch > high)
                return fail();
            low = 0x80;
            high = 0xBF;
            if (decoded)
                *decoded += char(ch);
            c.advance();
        }
        return true;
    }

    // Whether a number that from_chars finds out of range is too large (rather than too small) for a double.
    static bool overflows(const std::string &token)
    {
        size_t i = token[0] == '-' ? 1 : 0;
        long long integerDigits = 0;        // significant digits before the point
        long long leadingFractionZeros = 0; // zeros after the point before the first significant digit
        bool significant = false;
        bool point = false;
        for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
            if (token[i] == '.') {
                point = true;
                continue;
            }
            if (token[i] != '0')
                significant = true;
            if (!point) {
                if (significant)
                    ++integerDigits;
            } else if (!significant) {
                ++leadingFractionZeros;
            }
        }
        if (!significant)
            return false;
        long long exponent = 0;
        if (i < token.size()) {
            ++i;
            bool negative = false;
            if (i < token.size() && (token[i] == '+' || token[i] == '-'))
                negative = token[i++] == '-';
            for (; i < token.size(); ++i)
                exponent = std::min<long long>(exponent * 10 + (token[i] - '0'), 1000000000LL);
            if (negative)
                exponent = -exponent;
        }
        // The value is 0.d1d2... times ten to this power.
        const long long magnitude = (integerDigits > 0 ? integerDigits : -leadingFractionZeros) + exponent;
        return magnitude > 0;
    }

    Cursor &c;
};

// The text between two places, as pieces: the stored pieces themselves when both places are on a boundary, else a
// copy.
SharedPieces slice(const Cursor &cursor, Place from, Place to)
{
    const auto &pieces = cursor.pieces();
    if (from.offset == 0 && to.offset == 0)
        return std::make_shared<const std::vector<SharedText>>(pieces.begin() + std::ptrdiff_t(from.piece),
                                                               pieces.begin() + std::ptrdiff_t(to.piece));
    std::string text;
    for (size_t p = from.piece; p <= to.piece && p < pieces.size(); ++p) {
        if (!pieces[p])
            continue;
        const std::string &piece = *pieces[p];
        const size_t begin = p == from.piece ? from.offset : 0;
        const size_t end = p == to.piece ? to.offset : piece.size();
        if (end > begin)
            text.append(piece, begin, end - begin);
    }
    return std::make_shared<const std::vector<SharedText>>(1, std::make_shared<const std::string>(std::move(text)));
}

// The text of a value that is not in dump()'s form, made anew: parsed and dumped.
SharedPieces redumped(const Cursor &cursor, Place from, Place to)
{
    const SharedPieces raw = slice(cursor, from, to);
    std::string text;
    for (const auto &piece : *raw)
        text += *piece;
    const Json value = Json::parse(text, nullptr, false);
    return std::make_shared<const std::vector<SharedText>>(1, std::make_shared<const std::string>(value.dump()));
}

} // namespace

ConversationIndex indexConversations(const std::vector<SharedPieces> &groups)
{
    std::vector<SharedText> pieces;
    for (const auto &group : groups) {
        if (group)
            pieces.insert(pieces.end(), group->begin(), group->end());
    }
    Cursor cursor(std::move(pieces));
    Scanner scan(cursor);
    ConversationIndex index;
    auto notJson = [&index] {
        index = ConversationIndex{};
        index.outcome = ConversationIndex::Outcome::NotJson;
        return index;
    };

    if (!scan.skipBom())
        return notJson();
    scan.skipBlanks();
    if (cursor.atEnd())
        return notJson();
    if (cursor.peek() != '[') {
        Kind kind = Kind::Null;
        if (!scan.anyValue(&kind))
            return notJson();
        scan.skipBlanks();
        if (!cursor.atEnd())
            return notJson();
        index.outcome = ConversationIndex::Outcome::NotList;
        index.typeName = QString::fromLatin1(typeName(kind));
        return index;
    }
    cursor.advance();

    bool first = true;
    for (;;) {
        const Scanner::Step step = scan.nextMember(']', first);
        if (step == Scanner::Step::Bad)
            return notJson();
        if (step == Scanner::Step::Closed)
            break;
        ++index.elements;

        // An element: a usable entry only when it is a map of the right shape.
        if (cursor.atEnd())
            return notJson();
        if (cursor.peek() != '{') {
            Kind kind = Kind::Null;
            if (!scan.anyValue(&kind))
                return notJson();
            if (index.dropped++ == 0)
                index.firstProblem = QStringLiteral("an entry is a %1, not a map").arg(QLatin1String(typeName(kind)));
            continue;
        }
        cursor.advance();

        IndexedEntry entry;
        bool hasKey = false;
        bool messageOk = true;
        bool historyOk = true;
        bool firstKey = true;
        for (;;) {
            const Scanner::Step step = scan.nextMember('}', firstKey);
            if (step == Scanner::Step::Bad)
                return notJson();
            if (step == Scanner::Step::Closed)
                break;
            if (cursor.atEnd() || cursor.peek() != '"')
                return notJson();
            bool keyCanonical = true;
            std::string name;
            if (!scan.string(keyCanonical, &name))
                return notJson();
            scan.skipBlanks();
            if (!scan.expect(':'))
                return notJson();
            scan.skipBlanks();

            const Shape shape = name == "configUniqueKey" ? Shape::Text
                : name == "message"                       ? Shape::Conversation
                : name == "historyMessage"                ? Shape::ConversationList
                                                          : Shape::Any;
            bool shapeOk = true;
            bool canonical = true;
            const Place from = cursor.place();
            std::string keyText;
            if (shape == Shape::Text && !cursor.atEnd() && cursor.peek() == '"') {
                // The configuration's key is read as a text too.
                if (!scan.string(canonical, &keyText))
                    return notJson();
            } else if (!scan.value(shape, shapeOk, canonical)) {
                return notJson();
            }
            const Place to = cursor.place();
            SharedPieces text = canonical ? slice(cursor, from, to) : redumped(cursor, from, to);

            if (name == "configUniqueKey") {
                hasKey = shapeOk;
                if (shapeOk)
                    entry.configUniqueKey = std::move(keyText);
            } else if (name == "message") {
                messageOk = shapeOk;
            } else if (name == "historyMessage") {
                historyOk = shapeOk;
            }
            // A repeated key keeps its first place and takes the later value, as the parser does.
            bool replaced = false;
            for (auto &field : entry.fields) {
                if (field.name == name) {
                    field.value = std::move(text);
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                entry.fields.push_back(IndexedField{std::move(name), std::move(text)});
        }

        QString problem;
        if (!hasKey)
            problem = QStringLiteral("an entry has no text \"configUniqueKey\"");
        else if (!messageOk)
            problem = QStringLiteral("the \"message\" of an entry is not a list of chat messages of texts");
        else if (!historyOk)
            problem = QStringLiteral(
                "the \"historyMessage\" of an entry is not a list of lists of chat messages of texts");
        if (!problem.isEmpty()) {
            if (index.dropped++ == 0)
                index.firstProblem = problem;
            continue;
        }
        index.entries.push_back(std::move(entry));
    }
    scan.skipBlanks();
    if (!cursor.atEnd())
        return notJson();
    return index;
}

} // namespace talvora
