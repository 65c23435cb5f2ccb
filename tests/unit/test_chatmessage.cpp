/*
 * Tests ChatMessage, the conversation JSON helpers, and the MessageListModel and HistoryListModel
 * list models. A message can be read only from a JSON object whose values are all strings, and
 * whatever is written must equal nlohmann dump() byte for byte, including key order and the cached
 * or piecewise text the message model builds as messages are replaced or grow. The model tests
 * record every signal in order with SignalLog, to check that each operation sends one set of row
 * or data notifications followed by one changed. Other tests check that message ids follow their
 * messages across replace, remove, reset and clear.
 */
#include "chat/chatmessage.h"
#include "chat/historylistmodel.h"
#include "chat/messagelistmodel.h"

#include "support/jsoncompare.h"

#include <QSignalSpy>
#include <QTest>

#include <set>

using namespace talvora;
using Json = nlohmann::ordered_json;
using MessageId = MessageListModel::MessageId;

namespace {

// JSON text written with single quotes, for legibility.
QString q(const char *text)
{
    // Swaps every single quote for a double quote; the escaped quotes in the test data become \"
    // this way.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

Json json(const char *text)
{
    // Parses into ordered_json, so key order is kept for comparisons.
    return Json::parse(q(text).toStdString());
}

// Every signal a list model sends, in order, as "name(first,last)".
class SignalLog {
public:
    // Each connection uses the model as its context, so it ends when the model is destroyed.
    explicit SignalLog(QAbstractListModel *model)
    {
        // Builds one slot per signal name, and each slot logs its first and last row.
        auto rows = [this](const char *name) {
            return [this, name](const QModelIndex &, int first, int last) {
                m_lines << QStringLiteral("%1(%2,%3)").arg(QLatin1String(name)).arg(first).arg(last);
            };
        };
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, model, rows("aboutToInsert"));
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model, rows("inserted"));
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, model, rows("aboutToRemove"));
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, rows("removed"));
        QObject::connect(
            model, &QAbstractItemModel::dataChanged, model, [this](const QModelIndex &from, const QModelIndex &to) {
                m_lines << QStringLiteral("dataChanged(%1,%2)").arg(from.row()).arg(to.row());
            });
        QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, model, [this] { m_lines << "aboutToReset"; });
        QObject::connect(model, &QAbstractItemModel::modelReset, model, [this] { m_lines << "reset"; });
    }
    // Lets a test put its own lines, such as "changed", in order among the model's signals.
    void note(const QString &line) { m_lines << line; }
    // Returns and empties the log, so each check sees only what came since the last take.
    QStringList take() { return std::exchange(m_lines, {}); }

private:
    QStringList m_lines;
};

// The content of every row, in order.
QStringList contents(const MessageListModel &model)
{
    QStringList result;
    for (int i = 0; i < model.size(); ++i)
        result << model.at(i).content();
    return result;
}

} // namespace

class ChatMessageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readingIsStrict_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("readable");
        // hide is the string "false", not a boolean, as the engine writes it.
        QTest::newRow("user chat message") << q("{'role':'user','content':'hi','hide':'false'}") << true;
        QTest::newRow("keys keep their order") << q("{'hide':'true','content':'','role':'user'}") << true;
        QTest::newRow("failed message") << q(
            "{'role':'user','content':'q','msgState':'error','errMsg':'Network Error.'}")
                                        << true;
        QTest::newRow("unknown keys are kept") << q("{'role':'assistant','content':'a','x':'y'}") << true;
        // An empty object reads as a message with no keys.
        QTest::newRow("no keys") << q("{}") << true;
        // Unicode text, escaped quotes, backslashes, a newline and a control character all survive
        // reading and writing back.
        QTest::newRow("unicode and escapes") << q("{'content':'你好 🌍 \\'q\\' \\\\ \\n\\u0001'}") << true;
        // Any value that is not a string, whether number, boolean, null, map or list, makes the
        // whole message unreadable.
        QTest::newRow("number value") << q("{'role':'user','content':1}") << false;
        QTest::newRow("boolean value") << q("{'role':'user','hide':true}") << false;
        QTest::newRow("null value") << q("{'role':'user','content':null}") << false;
        QTest::newRow("nested map") << q("{'role':'user','content':{'text':'x'}}") << false;
        QTest::newRow("list value") << q("{'role':'user','content':['x']}") << false;
        // Anything other than an object is unreadable.
        QTest::newRow("a list") << q("['role','user']") << false;
        QTest::newRow("a text") << q("'role'") << false;
        QTest::newRow("null") << q("null") << false;
    }

    void readingIsStrict()
    {
        QFETCH(QString, json);
        QFETCH(bool, readable);
        // Parses into the ordered Json alias, so value.dump() keeps the source key order.
        const Json value = Json::parse(json.toStdString());
        QString error;
        // On failure the reason is written into error, which the test requires to be non-empty.
        const auto message = ChatMessage::fromJson(value, &error);
        QCOMPARE(message.has_value(), readable);
        if (!readable) {
            QVERIFY(!error.isEmpty());
            return;
        }
        // Written back byte for byte, key order included.
        QCOMPARE(QString::fromStdString(message->toJson().dump()), QString::fromStdString(value.dump()));
        QCOMPARE(QString::fromStdString(message->toJsonText()), QString::fromStdString(value.dump()));
        // size() counts keys, unknown ones included.
        QCOMPARE(message->size(), int(value.size()));
    }

    void jsonTextIsWhatDumpWrites()
    {
        // Every ASCII code from 0 to 127, control characters included.
        QString every;
        for (char16_t c = 0; c < 0x80; ++c)
            every += QChar(c);
        // Covers multibyte text, an empty string, a lone high surrogate, and text that only looks
        // like JSON escapes.
        const QStringList texts{every, QStringLiteral("你好 🌍 ünï"), QString(), QString(QChar(0xd800)) + "lone",
            QStringLiteral("\\u0041 \\\" /")};
        Conversation conversation;
        for (const QString &text : texts) {
            std::string written;
            appendJsonString(written, text);
            // appendJsonString must write what dump writes for the UTF-8 that toStdString
            // produces.
            QCOMPARE(written, Json(text.toStdString()).dump());
            // Uses the text as both key and value, so keys are escaped too.
            conversation.push_back(ChatMessage{{text, text}, {"role", "user"}});
        }
        // The text functions for a conversation and for a list of conversations must match dump of
        // their Json forms.
        QCOMPARE(conversationToJsonText(conversation), conversationToJson(conversation).dump());
        const std::vector<Conversation> history{conversation, {}, {ChatMessage::assistant("a")}};
        QCOMPARE(conversationsToJsonText(history), conversationsToJson(history).dump());
        // An empty history is written as "[]".
        QCOMPARE(conversationsToJsonText({}), std::string("[]"));
    }

    void conversationReadingFailsAsAWhole()
    {
        const Json good = json("[{'role':'user','content':'a'},{'role':'assistant','content':'b'}]");
        // Two good messages read back and write out as the same JSON.
        const auto conversation = conversationFromJson(good);
        QVERIFY(conversation);
        QCOMPARE(conversation->size(), size_t(2));
        JSON_COMPARE(conversationToJson(*conversation), good);

        // One unreadable element fails the whole conversation instead of being skipped.
        QVERIFY(!conversationFromJson(json("[{'role':'user','content':'a'},{'content':2}]")));
        // A lone message object is not a conversation.
        QVERIFY(!conversationFromJson(json("{'role':'user'}")));

        const Json history = Json::array({good, Json::array()});
        const auto conversations = conversationsFromJson(history);
        QVERIFY(conversations);
        JSON_COMPARE(conversationsToJson(*conversations), history);
        // A history fails as a whole when any conversation in it fails.
        QVERIFY(!conversationsFromJson(Json::array({good, Json::array({"text"})})));
        // A conversation is not a history, since each element of a history must itself be a list.
        QVERIFY(!conversationsFromJson(good));
    }

    void shapesTheEngineWrites_data()
    {
        QTest::addColumn<ChatMessage>("message");
        QTest::addColumn<QString>("json");
        // User chat messages carry hide as the string "true" or "false".
        QTest::newRow("user chat, shown")
            << ChatMessage::userChat("hi", false) << q("{'role':'user','content':'hi','hide':'false'}");
        QTest::newRow("user chat, hidden prompt")
            << ChatMessage::userChat("prompt", true) << q("{'role':'user','content':'prompt','hide':'true'}");
        // Drawing requests carry no hide key.
        QTest::newRow("user drawing") << ChatMessage::userDrawing("a cat") << q("{'role':'user','content':'a cat'}");
        QTest::newRow("assistant") << ChatMessage::assistant("") << q("{'role':'assistant','content':''}");
        // Marking a message failed drops hide and appends msgState and errMsg after content.
        QTest::newRow("failed user chat drops hide") << ChatMessage::failed(ChatMessage::userChat("q", true),
            "Network Error.") << q("{'role':'user','content':'q','msgState':'error','errMsg':'Network Error.'}");
        // Failing an already failed message replaces errMsg in its place, with no duplicate key.
        QTest::newRow("failed again replaces the error")
            << ChatMessage::failed(ChatMessage::failed(ChatMessage::assistant("a"), "first"), "second")
            << q("{'role':'assistant','content':'a','msgState':'error','errMsg':'second'}");
        // A failed message without content gets an empty content, written before the error keys.
        QTest::newRow("failed without content") << ChatMessage::failed(ChatMessage{{"role", "user"}}, "e")
                                                << q("{'role':'user','content':'','msgState':'error','errMsg':'e'}");
    }

    void shapesTheEngineWrites()
    {
        QFETCH(ChatMessage, message);
        QFETCH(QString, json);
        // Compared as dumped text, so key order counts.
        QCOMPARE(QString::fromStdString(message.toJson().dump()), json);
    }

    void messageStates_data()
    {
        QTest::addColumn<ChatMessage>("message");
        QTest::addColumn<int>("state");
        // With no msgState a message counts as sent.
        QTest::newRow("no msgState") << ChatMessage::userChat("q", false) << int(MessageState::sendSucc);
        QTest::newRow("error") << ChatMessage::failed(ChatMessage::assistant("a"), "e") << int(MessageState::error);
        QTest::newRow("sending") << ChatMessage{{"role", "user"}, {"msgState", "sending"}}
                                 << int(MessageState::sending);
        // Only the bare name is read, so the full "MessageState.error" text falls back to
        // sendSucc.
        QTest::newRow("a name of no state")
            << ChatMessage{{"msgState", "MessageState.error"}} << int(MessageState::sendSucc);
    }

    void messageStates()
    {
        QFETCH(ChatMessage, message);
        QFETCH(int, state);
        QCOMPARE(int(messageStateOf(message)), state);
    }

    void messageStateTexts()
    {
        // messageStateText gives the prefixed form, while messageStateName gives the bare form
        // that is stored.
        QCOMPARE(messageStateText(MessageState::sending), QStringLiteral("MessageState.sending"));
        QCOMPARE(messageStateText(MessageState::sendSucc), QStringLiteral("MessageState.sendSucc"));
        QCOMPARE(messageStateText(MessageState::error), QStringLiteral("MessageState.error"));
        QCOMPARE(messageStateName(MessageState::error), QStringLiteral("error"));
        QCOMPARE(messageStateFromName(u"sendSucc"), std::optional<MessageState>(MessageState::sendSucc));
        // Names are matched case-sensitively.
        QVERIFY(!messageStateFromName(u"Error"));
    }

    void modelSignalsOnePerOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("after");
        // Out-of-range rows expect the list unchanged.
        const QStringList abc{"a", "b", "c"};
        // Each operation expects its row signals followed by exactly one changed.
        QTest::newRow("append") << "append" << QStringList{"aboutToInsert(3,3)", "inserted(3,3)", "changed"}
                                << QStringList{"a", "b", "c", "d"};
        QTest::newRow("replaceAt") << "replaceAt 1" << QStringList{"dataChanged(1,1)", "changed"}
                                   << QStringList{"a", "x", "c"};
        QTest::newRow("replaceById") << "replaceById 2" << QStringList{"dataChanged(2,2)", "changed"}
                                     << QStringList{"a", "b", "x"};
        QTest::newRow("removeAt") << "removeAt 0" << QStringList{"aboutToRemove(0,0)", "removed(0,0)", "changed"}
                                  << QStringList{"b", "c"};
        QTest::newRow("removeLast") << "removeLast" << QStringList{"aboutToRemove(2,2)", "removed(2,2)", "changed"}
                                    << QStringList{"a", "b"};
        QTest::newRow("clear") << "clear" << QStringList{"aboutToRemove(0,2)", "removed(0,2)", "changed"}
                               << QStringList{};
        QTest::newRow("resetTo") << "resetTo" << QStringList{"aboutToReset", "reset", "changed"}
                                 << QStringList{"x", "y"};
        // Out-of-range rows and unknown ids send nothing, and the call returns false.
        QTest::newRow("replaceAt out of range") << "replaceAt 3" << QStringList{} << abc;
        QTest::newRow("removeAt out of range") << "removeAt -1" << QStringList{} << abc;
        QTest::newRow("replaceById of a gone message") << "replaceById gone" << QStringList{} << abc;
    }

    void modelSignalsOnePerOperation()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, after);

        // Starts with a, b and c; the ids kept here are used by replaceById.
        MessageListModel model;
        std::vector<MessageId> ids;
        for (const char *text : {"a", "b", "c"})
            ids.push_back(model.append(ChatMessage::assistant(text)));
        // The list's text is cached per message: fill the cache first, so a stale one shows.
        QCOMPARE(model.toJsonText(), model.toJson().dump());
        SignalLog log(&model);
        // changed goes into the same log, so its position relative to the row signals is checked.
        connect(&model, &MessageListModel::changed, &model, [&] { log.note("changed"); });

        const QStringList words = operation.split(' ');
        const QString name = words[0];
        // toInt of a word such as "gone" gives 0; that row takes its id from the word instead.
        const int arg = words.size() > 1 ? words[1].toInt() : 0;
        const auto x = ChatMessage::assistant("x");
        if (name == "append") {
            model.append(ChatMessage::assistant("d"));
        } else if (name == "replaceAt") {
            // The return value must be true exactly when signals are expected.
            QCOMPARE(model.replaceAt(arg, x), !expected.isEmpty());
        } else if (name == "replaceById") {
            // An id a million beyond the first one stands for a message that is gone.
            const MessageId id = words[1] == "gone" ? ids[0] + 1000000 : ids[size_t(arg)];
            QCOMPARE(model.replaceById(id, x), !expected.isEmpty());
        } else if (name == "removeAt") {
            QCOMPARE(model.removeAt(arg), !expected.isEmpty());
        } else if (name == "removeLast") {
            QVERIFY(model.removeLast());
        } else if (name == "clear") {
            model.clear();
        } else if (name == "resetTo") {
            model.resetTo({ChatMessage::assistant("x"), ChatMessage::assistant("y")});
        }
        // take() returns only what this one operation sent.
        QCOMPARE(log.take(), expected);
        QCOMPARE(contents(model), after);
        // The cached text must follow the change.
        QCOMPARE(model.toJsonText(), model.toJson().dump());
    }

    // Each step replaces one message: "<row>" then the message's keys and values in turn. The list's text after
    // every step, whole and as pieces, is what dump() writes, whatever the cached texts and groups were. After a
    // step whose row ends in "!" the text is not asked for, so the next step meets the caches of the one before.
    void modelTextFollowsReplacedMessages_data()
    {
        // Each step is a row followed by key and value pairs.
        QTest::addColumn<QList<QStringList>>("steps");
        // The two halves of one surrogate pair, used apart to split a character between steps.
        const QString high(QChar(0xd83d));
        const QString low(QChar(0xde00));
        // The reply's content grows step by step, picking up quotes, a newline, a backslash,
        // control characters and non-ASCII text.
        QTest::newRow("reply grows") << QList<QStringList>{{"2", "role", "assistant", "content", "Once"},
            {"2", "role", "assistant", "content", "Once upon"},
            {"2", "role", "assistant", "content", "Once upon a \"time\"\n\\"},
            {"2", "role", "assistant", "content", "Once upon a \"time\"\n\\\x01\x1f\tü 你好"}};
        // The content ends in a lone high surrogate, then completes the pair, then splits the next
        // one.
        QTest::newRow("surrogate pair split between pieces")
            << QList<QStringList>{{"2", "role", "assistant", "content", "a" + high},
                   {"2", "role", "assistant", "content", "a" + high + low},
                   {"2", "role", "assistant", "content", "a" + high + low + high},
                   {"2", "role", "assistant", "content", "a" + high + low + high + "b"}};
        // A value before the last key changes, first content and then hide.
        QTest::newRow("a value before the last grows")
            << QList<QStringList>{{"2", "role", "user", "content", "q", "hide", "false"},
                   {"2", "role", "user", "content", "qq", "hide", "false"},
                   {"2", "role", "user", "content", "qq", "hide", "falsee"}};
        // The last value shrinks, changes its first character, grows again, and finally stays the
        // same.
        QTest::newRow("the last value shrinks or changes")
            << QList<QStringList>{{"2", "role", "assistant", "content", "abc"},
                   {"2", "role", "assistant", "content", "ab"}, {"2", "role", "assistant", "content", "xb"},
                   {"2", "role", "assistant", "content", "xbc"}, {"2", "role", "assistant", "content", "xbc"}};
        // Keys are added or renamed; {"2"} replaces the row with an empty message, and the last
        // step leaves content as its only key.
        QTest::newRow("a key is added, renamed or dropped")
            << QList<QStringList>{{"2", "role", "assistant", "content", "a"},
                   {"2", "role", "assistant", "content", "a", "msgState", "error"},
                   {"2", "role", "assistant", "content", "a", "errMsg", "errorx"},
                   {"2", "role", "assistant", "content", "ab"}, {"2"}, {"2", "content", "x"}};
        // Rows 0 and 1 change between steps on row 2; "0!" changes row 0 without a read, so the
        // next read meets older caches.
        QTest::newRow("other messages change between pieces")
            << QList<QStringList>{{"2", "role", "assistant", "content", "a"},
                   {"0", "role", "user", "content", "first!"}, {"2", "role", "assistant", "content", "ab"},
                   {"1", "role", "assistant", "content", "earlier, longer"},
                   {"1", "role", "assistant", "content", "earlier, longer still"},
                   {"2", "role", "assistant", "content", "abc"}, {"0!", "role", "user", "content", "unseen"},
                   {"2", "role", "assistant", "content", "abcd"}};
    }

    void modelTextFollowsReplacedMessages()
    {
        QFETCH(QList<QStringList>, steps);
        MessageListModel model;
        // Row 2 is the empty reply that most steps replace.
        model.append(ChatMessage::userChat("q", false));
        model.append(ChatMessage::assistant("earlier"));
        model.append(ChatMessage::assistant(""));
        // Fills the caches before the first step.
        QCOMPARE(model.toJsonText(), model.toJson().dump());
        for (const QStringList &step : steps) {
            ChatMessage message;
            // Keys and values alternate from index 1, and a lone trailing word is ignored.
            for (qsizetype i = 1; i + 1 < step.size(); i += 2)
                message.set(step[i], step[i + 1]);
            // A trailing "!" marks a step that is not read.
            const bool look = !step[0].endsWith('!');
            // The "!" is removed from a copy before the row number is read.
            QVERIFY(model.replaceAt(QString(step[0]).remove('!').toInt(), message));
            if (!look)
                continue;
            const std::string expected = model.toJson().dump();
            // The pieces, joined, and the whole text must each equal dump.
            QCOMPARE(storage::joinPieces(model.toJsonPieces()), expected);
            QCOMPARE(model.toJsonText(), expected);
        }
        // Appending and removing after the pieces were made.
        model.append(ChatMessage::assistant("new \"one\""));
        // Appending and removing must keep the text right after pieces were made.
        QCOMPARE(model.toJsonText(), model.toJson().dump());
        QVERIFY(model.removeAt(1));
        QCOMPARE(model.toJsonText(), model.toJson().dump());
        model.clear();
        // A cleared model writes "[]".
        QCOMPARE(model.toJsonText(), std::string("[]"));
    }

    // A reply grows by pieces appended in place. After every piece (or only every other one, so that pieces pile up
    // between two reads) the list's text, whole and as pieces, is what dump() writes, and the signal tells where the
    // content grew from.
    void modelTextFollowsAppendedPieces_data()
    {
        // pieces are the texts appended to the reply one after another.
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<bool>("readEveryPiece");
        const QString high(QChar(0xd83d));
        const QString low(QChar(0xde00));
        // The final empty piece appends nothing.
        const QStringList escapes{"Once", " upon a \"time\"", "\n\\", "\x01\x1f\t", "ü 你好", ""};
        QTest::newRow("escapes") << escapes << true;
        QTest::newRow("escapes, read every other piece") << escapes << false;
        // Pieces that split surrogate pairs, with the last piece ending in a lone high surrogate.
        const QStringList surrogates{"a" + high, low, high, low + "b" + high, "c", high};
        QTest::newRow("surrogate pairs split between pieces") << surrogates << true;
        QTest::newRow("surrogate pairs, read every other piece") << surrogates << false;
        // A 20000-character piece, longer than a chunk, as the row name says.
        QString big(20000, QChar(u'x'));
        QTest::newRow("pieces longer than a chunk") << QStringList{big, "\"", big, "y"} << true;
    }

    void modelTextFollowsAppendedPieces()
    {
        QFETCH(QStringList, pieces);
        QFETCH(bool, readEveryPiece);
        // The reply sits in row 1, between two user messages.
        MessageListModel model;
        model.append(ChatMessage::userChat("q", false));
        const MessageId reply = model.append(ChatMessage::assistant(""));
        model.append(ChatMessage::userChat("later", false));
        QCOMPARE(model.toJsonText(), model.toJson().dump());
        // Collects (row, length before the piece) from each contentAppended signal.
        QList<QPair<int, qsizetype>> grew;
        connect(&model, &MessageListModel::contentAppended, &model,
                [&](int index, qsizetype from) { grew.append({index, from}); });
        QString content;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            // appendContent returns true for a known id, even for an empty piece.
            QVERIFY(model.appendContent(reply, pieces[i]));
            // A non-empty piece must report row 1 and the content length before it was added.
            if (!pieces[i].isEmpty())
                QCOMPARE(grew.takeLast(), (QPair<int, qsizetype>(1, content.size())));
            content += pieces[i];
            QCOMPARE(model.at(1).content(), content);
            // Skips the read after even-numbered pieces when readEveryPiece is false, so two
            // pieces land between reads.
            if (!readEveryPiece && i % 2 == 0)
                continue;
            const std::string expected = model.toJson().dump();
            QCOMPARE(storage::joinPieces(model.toJsonPieces()), expected);
            QCOMPARE(model.toJsonText(), expected);
        }
        // A replace after the pieces, then pieces again.
        QVERIFY(model.replaceById(reply, ChatMessage::assistant("fresh")));
        // Appending after a replace builds on the replaced content, giving "fresher".
        QVERIFY(model.appendContent(reply, u"er"));
        QCOMPARE(storage::joinPieces(model.toJsonPieces()), model.toJson().dump());
        QCOMPARE(model.at(1).content(), QStringLiteral("fresher"));
        // An unknown id is refused.
        QVERIFY(!model.appendContent(reply + 1000000, u"x"));
    }

    // A message of another shape is replaced by a reply that carries its content and the piece.
    void appendingToAnotherShapeReplacesIt()
    {
        MessageListModel model;
        // A failed assistant message, whose shape differs from a plain reply.
        const MessageId id = model.append(ChatMessage::failed(ChatMessage::assistant("half"), "boom"));
        SignalLog log(&model);
        QVERIFY(model.appendContent(id, u" more"));
        // The replace sends only dataChanged, with no rows removed or inserted.
        QCOMPARE(log.take(), QStringList{"dataChanged(0,0)"});
        // The error keys are gone, and the content carries the old text plus the piece.
        QCOMPARE(model.at(0), ChatMessage::assistant("half more"));
        QCOMPARE(model.toJsonText(), model.toJson().dump());
    }

    void modelRolesShowTheMessage()
    {
        MessageListModel model;
        const MessageId id = model.append(ChatMessage::failed(ChatMessage::userChat("q", true), "broken"));
        model.append(ChatMessage::userChat("hidden", true));
        // Roles are looked up by name through roleNames.
        const QHash<int, QByteArray> names = model.roleNames();
        // Looks a role up by name through roleNames.
        auto role = [&](int row, const QByteArray &name) { return model.data(model.index(row), names.key(name)); };
        QCOMPARE(role(0, "role").toString(), QStringLiteral("user"));
        QCOMPARE(role(0, "content").toString(), QStringLiteral("q"));
        // The failed message dropped hide, so its hide role reads false.
        QCOMPARE(role(0, "hide").toBool(), false);
        // msgState is exposed as the state's integer value.
        QCOMPARE(role(0, "msgState").toInt(), int(MessageState::error));
        QCOMPARE(role(0, "errMsg").toString(), QStringLiteral("broken"));
        QCOMPARE(role(0, "messageId").value<MessageId>(), id);
        QCOMPARE(role(1, "hide").toBool(), true);
        QCOMPARE(role(1, "msgState").toInt(), int(MessageState::sendSucc));
        // A row past the end returns an invalid QVariant.
        QVERIFY(!model.data(model.index(2), names.key("role")).isValid());
        JSON_COMPARE(model.toJson(),
            json("[{'role':'user','content':'q','msgState':'error','errMsg':'broken'},"
                 "{'role':'user','content':'hidden','hide':'true'}]"));
    }

    void idsFollowTheirMessages()
    {
        MessageListModel model;
        const MessageId question = model.append(ChatMessage::userChat("q1", false));
        const MessageId reply = model.append(ChatMessage::assistant(""));
        const MessageId second = model.append(ChatMessage::userChat("q2", false));
        // The three ids are distinct.
        QCOMPARE(std::set<MessageId>({question, reply, second}).size(), size_t(3));
        // No id given out equals kNoId.
        QVERIFY(!std::set<MessageId>({question, reply, second}).contains(MessageListModel::kNoId));

        // Replacing keeps the slot's id; a removal before it moves the message, and the id still finds it.
        QVERIFY(model.replaceById(reply, ChatMessage::assistant("partial")));
        // Replacing keeps the row's id.
        QCOMPARE(model.idAt(1), reply);
        QVERIFY(model.removeById(question));
        // After the question is removed, the reply's id finds it at row 0.
        QCOMPARE(model.indexOf(reply), 0);
        QVERIFY(model.replaceById(reply, ChatMessage::assistant("partial answer")));
        QCOMPARE(contents(model), QStringList({"partial answer", "q2"}));

        // Once removed, the id is dropped silently.
        QVERIFY(model.removeAt(0));
        // A removed id gives -1, no message, and a refused replace.
        QCOMPARE(model.indexOf(reply), -1);
        QVERIFY(!model.byId(reply));
        QVERIFY(!model.replaceById(reply, ChatMessage::assistant("late")));
        QCOMPARE(contents(model), QStringList({"q2"}));
        // byId returns a copy of the message for a live id.
        QCOMPARE(model.byId(second), std::optional<ChatMessage>(ChatMessage::userChat("q2", false)));

        // A reset (a restored or archived conversation) drops every id, even for equal messages.
        model.resetTo({ChatMessage::userChat("q2", false)});
        // After resetTo, the old id no longer finds the equal message now in row 0.
        QCOMPARE(model.indexOf(second), -1);
        QVERIFY(!model.replaceById(second, ChatMessage::assistant("late")));
        QVERIFY(model.idAt(0) != second);
        // So does clearing; ids are never given twice.
        const MessageId afterReset = model.idAt(0);
        model.clear();
        QVERIFY(!model.replaceById(afterReset, ChatMessage::assistant("late")));
        // The new id is greater than any given before.
        QVERIFY(model.append(ChatMessage::assistant("new")) > afterReset);
        QCOMPARE(contents(model), QStringList({"new"}));
    }

    void historyModelSignalsAndJson()
    {
        HistoryListModel history;
        SignalLog log(&history);
        connect(&history, &HistoryListModel::changed, &history, [&] { log.note("changed"); });
        const Conversation first{ChatMessage::userChat("q", false), ChatMessage::assistant("a")};
        // Appending a conversation sends the insert signals and then changed.
        history.append(first);
        QCOMPARE(log.take(), QStringList({"aboutToInsert(0,0)", "inserted(0,0)", "changed"}));
        // Resets to two conversations, the second of them empty.
        history.resetTo({first, {}});
        QCOMPARE(log.take(), QStringList({"aboutToReset", "reset", "changed"}));
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.at(0), first);
        // MessageCountRole gives the number of messages in the conversation.
        QCOMPARE(history.data(history.index(0), HistoryListModel::MessageCountRole).toInt(), 2);
        // MessagesRole gives the messages as a list of maps keyed by message keys.
        const QVariantList messages = history.data(history.index(0), HistoryListModel::MessagesRole).toList();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[1].toMap().value("role").toString(), QStringLiteral("assistant"));
        // The history's text must also match dump.
        QCOMPARE(history.toJsonText(), history.toJson().dump());
        JSON_COMPARE(history.toJson(),
            json("[[{'role':'user','content':'q','hide':'false'},"
                 "{'role':'assistant','content':'a'}],[]]"));
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(ChatMessageTest)
#include "test_chatmessage.moc"
