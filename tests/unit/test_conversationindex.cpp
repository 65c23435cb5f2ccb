/*
 * Checks indexConversations against a reference built with nlohmann's JSON parser. It reads stored
 * conversation lists given as groups of shared text pieces. Both the index and the reference are
 * turned into the same text (outcome, element count, each usable entry's fields, dropped count),
 * so one string comparison covers each case. Every data row is fed whole, cut in two at each byte,
 * and split into single bytes. A separate test checks that values lying exactly on piece
 * boundaries are the caller's pieces.
 */
#include "chat/conversationindex.h"

#include <QTest>

#include <nlohmann/json.hpp>

using namespace talvora;
using Json = nlohmann::ordered_json;
using storage::SharedPieces;
using storage::SharedText;

namespace {

// JSON text written with single quotes, for legibility.
std::string q(std::string text)
{
    // Every single quote is swapped, so rows cannot use q for a literal single quote inside JSON
    // text; backslash escapes such as \" pass through untouched.
    std::replace(text.begin(), text.end(), '\'', '"');
    return text;
}

// An empty list and messages with no keys both count as conversations; any value that is not a
// string, including null or a nested list, rejects the whole list.
bool isConversation(const Json &json)
{
    if (!json.is_array())
        return false;
    for (const auto &message : json) {
        if (!message.is_object())
            return false;
        for (const auto &value : message) {
            if (!value.is_string())
                return false;
        }
    }
    return true;
}

// What the index must find, worked out with the JSON parser: the parsed value's entries, each key's value as dump()
// writes it.
std::string expected(const std::string &text)
{
    // With no callback and exceptions turned off, parse returns a discarded value instead of
    // throwing, which is how malformed text, the empty string included, becomes "not JSON".
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return "not JSON";
    if (!value.is_array())
        return std::string("not a list but a ") + value.type_name();
    std::string out = "elements " + std::to_string(value.size());
    int dropped = 0;
    for (const Json &element : value) {
        // An element is kept only with a text configUniqueKey; message and historyMessage may be
        // missing, but when present they must have the conversation shape, e.g.
        // {'configUniqueKey':'A','message':['hi']} is dropped because 'hi' is not a map.
        bool usable = element.is_object() && element.contains("configUniqueKey")
            && element["configUniqueKey"].is_string();
        if (usable && element.contains("message"))
            usable = isConversation(element["message"]);
        if (usable && element.contains("historyMessage")) {
            // historyMessage must be a list of conversations; an empty list passes because the
            // loop then leaves usable true.
            usable = element["historyMessage"].is_array();
            for (const Json &conversation : element["historyMessage"])
                usable = usable && isConversation(conversation);
        }
        if (!usable) {
            ++dropped;
            continue;
        }
        out += "\n  entry " + element["configUniqueKey"].get<std::string>();
        // Every key of a kept entry is listed, not only the known ones, in the order ordered_json
        // keeps; dump() gives the compact form that the index's joined pieces must match, even
        // where the stored text writes the value otherwise.
        for (auto it = element.begin(); it != element.end(); ++it)
            out += "\n    " + it.key() + " = " + it.value().dump();
    }
    return out + "\n  dropped " + std::to_string(dropped);
}

std::string described(const ConversationIndex &index)
{
    // The switch mirrors the two early returns of expected(), so failures compare as plain
    // strings; only Ok goes on to the entry listing.
    switch (index.outcome) {
    case ConversationIndex::Outcome::NotJson:
        return "not JSON";
    case ConversationIndex::Outcome::NotList:
        return "not a list but a " + index.typeName.toStdString();
    case ConversationIndex::Outcome::Ok:
        break;
    }
    std::string out = "elements " + std::to_string(index.elements);
    for (const auto &entry : index.entries) {
        out += "\n  entry " + entry.configUniqueKey;
        // joinPieces turns each field's pieces back into one text, so the comparison checks
        // content whatever the split.
        for (const auto &field : entry.fields)
            out += "\n    " + field.name + " = " + storage::joinPieces({field.value});
    }
    return out + "\n  dropped " + std::to_string(index.dropped);
}

// Pieces are shared immutable strings, which lets the sharing test compare addresses with the
// caller's pieces.
SharedText text(std::string value) { return std::make_shared<const std::string>(std::move(value)); }

// Puts all pieces in a single group; indexConversations takes a list of such groups.
std::vector<SharedPieces> asGroups(std::vector<SharedText> pieces)
{
    return {std::make_shared<const std::vector<SharedText>>(std::move(pieces))};
}

} // namespace

class ConversationIndexTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Row headings only group the cases: each row's answer is computed by expected() from the
    // parser, so no heading decides what a row must yield.
    void readsAsTheParserDoes_data()
    {
        QTest::addColumn<std::string>("stored");
        // A usable entry reused by several rows, so that a bad element beside it also shows the
        // good one is still indexed.
        const std::string entry = "{'configUniqueKey':'A','historyMessage':[[{'role':'user','content':'old'}]],"
                                  "'message':[{'role':'user','content':'hi','hide':'false'}]}";
        // Usable lists, in the program's own form and otherwise.
        QTest::newRow("empty list") << q("[]");
        QTest::newRow("blanks around") << q(" \n[ ]\t");
        QTest::newRow("one entry") << q("[" + entry + "]");
        QTest::newRow("two entries, missing lists")
            << q("[" + entry + ",{'configUniqueKey':'B'},{'message':[],'configUniqueKey':'C'}]");
        QTest::newRow("escapes dump() writes")
            << q("[{'configUniqueKey':'q\\\"b\\\\n\\n\\t\\b\\f\\r\\u0001\\u001f','message':[]}]");
        QTest::newRow("raw UTF-8")
            << q("[{'configUniqueKey':'\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80','message':[{'content':'\xE2\x82\xAC'}]}]");
        QTest::newRow("escapes dump() writes otherwise")
            << q("[{'configUniqueKey':'\\/\\u0041\\u00e9\\u000A\\u001F\\uD83D\\uDE00','message':[{'c':'\\u20AC'}]}]");
        QTest::newRow("blanks between tokens")
            << q("[ { 'configUniqueKey' : 'A' ,\n 'message' : [ { 'role' : 'user' } , {} ] , 'historyMessage':[ ] } ]");
        QTest::newRow("other keys of any kind")
            << q("[{'configUniqueKey':'A','x':{'a':[1,true,false,null,{'b':'c'},[]],'d':-12},'y':0,'z':'s'}]");
        QTest::newRow("numbers written otherwise")
            << q("[{'configUniqueKey':'A','n':[1.50,1e3,2E-2,-0,0.0,12345678901234567890,1e-400,-1.5e+10]}]");
        QTest::newRow("repeated keys") << q("[{'configUniqueKey':'A','message':[],'configUniqueKey':'B',"
                                            "'message':[{'role':'x','role':'y'}]}]");
        // The mark is prepended after q so its bytes are left alone; whether it is accepted is up
        // to the parser in expected().
        QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + q("[" + entry + "]");
        // Three hundred nested empty lists inside one other key, to test depth within a value the
        // index does not inspect.
        QTest::newRow("deep nesting") << q("[{'configUniqueKey':'A','x':") + std::string(300, '[')
                + std::string(300, ']') + "}]";
        // Elements that are no usable entries.
        QTest::newRow("not maps") << q("[7,'x',null,true,[]," + entry + "]");
        QTest::newRow("no key") << q("[{'message':[]}," + entry + "]");
        QTest::newRow("key not a text") << q("[{'configUniqueKey':7}]");
        QTest::newRow("key repeated as a number") << q("[{'configUniqueKey':'A','configUniqueKey':1}]");
        QTest::newRow("message not a list") << q("[{'configUniqueKey':'A','message':{}}]");
        QTest::newRow("message null") << q("[{'configUniqueKey':'A','message':null}]");
        QTest::newRow("message of texts") << q("[{'configUniqueKey':'A','message':['hi']}]");
        QTest::newRow("message value a number") << q("[{'configUniqueKey':'A','message':[{'content':1}]}]");
        QTest::newRow("history of messages") << q("[{'configUniqueKey':'A','historyMessage':[{'role':'user'}]}]");
        QTest::newRow("history value nested") << q("[{'configUniqueKey':'A','historyMessage':[[{'c':['x']}]]}]");
        // Not lists.
        QTest::newRow("a map") << q("{'configUniqueKey':'A'}");
        QTest::newRow("a text") << q("'[]'");
        QTest::newRow("a number") << std::string("12");
        QTest::newRow("null") << std::string("null");
        QTest::newRow("true") << std::string(" true ");
        // Not JSON.
        for (const char *bad : {"", " ", "[", "]", "[{]", "[1,]", "[,]", "[,1]", "[{\"configUniqueKey\":\"A\",}]",
                                "[\"\\u12\"]", "[\"\\uD800\"]", "[\"\\uDC00\"]", "[\"\\uD800\\u0041\"]",
                                "[\"\\uD800x\"]", "[\"a\tb\"]", "[\"\\x\"]", "[\"\xC0\x80\"]", "[\"\xED\xA0\x80\"]",
                                "[\"\xF4\x90\x80\x80\"]", "[\"\xE4\xB8\"]", "[\"\xE4\xB8\"", "[\"\x80\"]",
                                "[\"\xFF\"]", "[01]", "[1.]", "[.5]", "[-]", "[1e]", "[1e+]", "[tru]", "[nul]",
                                "[] []", "[]x", "[1e400]", "[-1e400]", "\xEF\xBB[]", "[{\"a\" 1}]", "[{1:2}]",
                                "[{\"configUniqueKey\":\"A\"", "[{\"configUniqueKey\":\"A\"}", "[\"unterminated]",
                                "[{\"configUniqueKey\":\"A\",\"x\":[}]", "[{\"configUniqueKey\":\"A\",\"x\":{]}]"})
            QTest::newRow(("not JSON: " + std::string(bad)).c_str()) << std::string(bad);
    }

    // The index must agree with the parser on every text, however the text is cut into pieces.
    void readsAsTheParserDoes()
    {
        QFETCH(std::string, stored);
        const std::string want = expected(stored);

        // The whole text as one piece in one group.
        QCOMPARE(described(indexConversations(asGroups({text(stored)}))), want);
        // An empty group list holds no text at all, so it must read like the empty string.
        QCOMPARE(described(indexConversations({})), std::string("not JSON"));
        // Cut in two at every place, and into single bytes (with empty and missing pieces among them).
        for (size_t cut = 0; cut <= stored.size(); ++cut) {
            // Cuts run from 0 through size, so the first and last pair the whole text with an
            // empty piece; e.g. "[]" is tried as ""+"[]", "["+"]" and "[]"+"".
            const auto got = described(
                indexConversations(asGroups({text(stored.substr(0, cut)), text(stored.substr(cut))})));
            QVERIFY2(got == want, qPrintable(QStringLiteral("cut at %1:\n%2").arg(cut).arg(QString::fromStdString(got))));
        }
        // A null piece comes first and an empty piece follows every byte, so the index must skip
        // both kinds while joining tokens across pieces.
        std::vector<SharedText> bytes{nullptr};
        for (char c : stored) {
            bytes.push_back(text(std::string(1, c)));
            bytes.push_back(text({}));
        }
        QCOMPARE(described(indexConversations(asGroups(bytes))), want);
    }

    // The stored conversations are in memory once: values the pieces hold exactly are the pieces themselves.
    void sharesThePiecesOfValues()
    {
        // The message value spans three pieces that begin and end exactly on its bounds.
        const std::vector<SharedText> message{text("["), text(q("{'role':'user','content':'hi'}")), text("]")};
        const SharedText history = text(q("[[{'role':'user','content':'old'}]]"));
        // The pieces are laid out so the historyMessage value is exactly one piece, and "A" is
        // also a whole piece.
        std::vector<SharedText> pieces{text(q("[{'configUniqueKey':")), text(q("'A'")), text(q(",'historyMessage':")),
                                       history, text(q(",'message':"))};
        pieces.insert(pieces.end(), message.begin(), message.end());
        pieces.push_back(text("}"));
        // A value that does not end on a piece's boundary is copied.
        pieces.push_back(text(q(",{'configUniqueKey':'B','message':[]}]")));

        const ConversationIndex index = indexConversations(asGroups(pieces));
        QCOMPARE(index.entries.size(), size_t(2));
        const auto &fields = index.entries[0].fields;
        // Fields follow the key order in the text: configUniqueKey, historyMessage, message.
        QCOMPARE(fields.size(), size_t(3));
        QCOMPARE(fields[1].value->size(), size_t(1));
        // Pointer equality shows the field holds the caller's piece itself rather than a copy of
        // its text.
        QCOMPARE(fields[1].value->front().get(), history.get());
        QCOMPARE(fields[2].value->size(), message.size());
        for (size_t i = 0; i < message.size(); ++i)
            QCOMPARE((*fields[2].value)[i].get(), message[i].get());
        // Entry B's message sits inside the last piece with text after it, so only its content is
        // checked; fields[1] is message because configUniqueKey comes first.
        QCOMPARE(storage::joinPieces({index.entries[1].fields[1].value}), std::string("[]"));
    }
};

// Runs the test class without creating a GUI application object.
QTEST_GUILESS_MAIN(ConversationIndexTest)
#include "test_conversationindex.moc"
