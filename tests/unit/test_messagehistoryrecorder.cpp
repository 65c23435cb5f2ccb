/*
 * Checks that MessageHistoryRecorder restores a configuration's stored conversation and history
 * from a StorageBox and writes every later change back. The stored text is compared byte for byte
 * with NaiveRecorder, a reference that parses and rewrites the whole JSON list on each save.
 * FakeController supplies the two lists the recorder watches, and Window pairs one with a recorder
 * whose BoxSource returns whatever m_box holds when called. init opens a fresh box in a temporary
 * directory and registers a NotificationService for each test, and cleanup drops both. Box
 * revision differences count writes, so tests can assert how many writes one change caused.
 */
#include "chat/conversationstore.h"
#include "chat/historylistmodel.h"
#include "chat/messagehistoryrecorder.h"
#include "chat/messagelistmodel.h"
#include "locator.h"
#include "notificationservice.h"
#include "storage/storagebox.h"

#include "support/jsoncompare.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace talvora;
using Json = nlohmann::ordered_json;

namespace {

// The box key under which the whole list of per-configuration entries is kept; stored(), every
// revision check and the reference all use this single key.
const std::string kKey = ConversationStore::kKey;

// JSON text written with single quotes, for legibility.
std::string q(const char *text)
{
    // Every single quote becomes a double quote, so {'a':'b'} becomes {"a":"b"}; a C++ source text
    // \\'q\\' becomes \"q\", a JSON escaped quote inside a string.
    std::string result(text);
    std::replace(result.begin(), result.end(), '\'', '"');
    return result;
}

// A controller as far as the recorder sees it. The `messages` read seeds the prompt as a hidden user message.
class FakeController : public RecordedConversation {
public:
    // key selects the stored entry, prompt is seeded only by messagesForRecording, and disable is
    // what disableHistory reports to the recorder.
    explicit FakeController(QString key, QString prompt = {}, bool disable = false)
        : key(std::move(key))
        , prompt(std::move(prompt))
        , disable(disable)
    {
    }
    QString configUniqueKey() const override { return key; }
    bool disableHistory() const override { return disable; }
    MessageListModel &messageList() override { return messages; }
    // The prompt is appended as a hidden user message only when the list is still empty, so a
    // restored non-empty conversation gets no prompt.
    MessageListModel &messagesForRecording() override
    {
        if (messages.isEmpty() && !prompt.isEmpty())
            messages.append(ChatMessage::userChat(prompt, true));
        return messages;
    }
    HistoryListModel &historyList() override { return history; }

    // "New Chat": the conversation goes into the history, then the list is emptied.
    void archive()
    {
        // History is appended before the list is cleared, so history's change is seen first and
        // messages' change second; the archive test relies on this order for its two writes.
        history.append(messages.messages());
        messages.clear();
    }
    // A reply streamed in pieces into its placeholder.
    void stream(MessageListModel::MessageId reply, const QString &piece)
    {
        // Each piece replaces the placeholder with a new assistant message holding the old text
        // plus the piece, so every piece is one change of the list.
        messages.replaceById(reply, ChatMessage::assistant(messages.byId(reply)->content() + piece));
    }

    // Public so tests reach the lists through Window's operator->.
    QString key;
    QString prompt;
    bool disable;
    MessageListModel messages;
    HistoryListModel history;
};

// The recording as first written, kept as the reference: every save re-reads the whole stored value, changes the
// configuration's entry and stores dump() of the whole list. It watches the same lists as the recorder under test
// and keeps its value in a string of its own.
class NaiveStore {
public:
    // An empty optional means the key is absent; read() then gives an empty array, as the box does
    // after an erase.
    std::optional<std::string> value;
    // Counts dumps, to be compared with the growth of the box revision for the same steps.
    int writes = 0;

    Json read() const { return value ? Json::parse(*value) : Json::array(); }

    // Only the first object whose configUniqueKey matches counts, and non-object entries are
    // skipped; with entries B, C, B the first B at index 0 is used. Returns -1 when none matches.
    static int firstIndex(const Json &list, const QString &key)
    {
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].is_object() && list[i].value("configUniqueKey", Json()) == key.toStdString())
                return int(i);
        }
        return -1;
    }

    // A null pointer leaves that list of the entry as it is, so a message change never touches
    // historyMessage and the reverse.
    void saveMessage(const QString &key, const Json *message, const Json *history)
    {
        Json list = read();
        int index = firstIndex(list, key);
        Json entry = index >= 0 ? list[size_t(index)] : Json::object();
        // A missing entry is created with both lists empty and written at once; the write below
        // then puts it back, unchanged when both pointers are null, so a new configuration costs
        // two writes.
        if (list.empty() || index < 0) {
            entry = Json::object();
            entry["configUniqueKey"] = key.toStdString();
            entry["historyMessage"] = Json::array();
            entry["message"] = Json::array();
            list.push_back(entry);
            write(list);
        }
        if (history)
            entry["historyMessage"] = *history;
        if (message)
            entry["message"] = *message;
        // Looked up again because the entry may just have been appended at the end of the list.
        index = firstIndex(list, key);
        if (index < 0)
            return;
        // Assigning the changed copy keeps the entry's other keys and their order, so an entry
        // {"configUniqueKey":"C"} becomes {"configUniqueKey":"C","message":[...]} on its first
        // message save.
        list[size_t(index)] = entry;
        write(list);
    }

private:
    void write(const Json &list)
    {
        // The compact dump of the whole list is the byte-for-byte target the recorder under test
        // must match.
        value = list.dump();
        ++writes;
    }
};

class NaiveRecorder {
public:
    // Restoring writes nothing; only an absent entry makes it save with both pointers null, which
    // is two writes.
    NaiveRecorder(NaiveStore &store, FakeController &controller)
    {
        const Json list = store.read();
        const int index = NaiveStore::firstIndex(list, controller.key);
        if (list.empty() || index < 0) {
            store.saveMessage(controller.key, nullptr, nullptr);
        } else {
            // Copied so checkRestored can compare the window's restored lists with what this
            // reference read from the same entry.
            restoredMessage = list[size_t(index)].value("message", Json::array());
            restoredHistory = list[size_t(index)].value("historyMessage", Json::array());
        }
        // The lambdas capture the store and controller by reference, so this object must be
        // destroyed before either; the streaming test resets it before the controller for that
        // reason.
        m_connections << QObject::connect(&controller.messages, &MessageListModel::changed, [&store, &controller] {
            const Json message = controller.messages.toJson();
            store.saveMessage(controller.key, &message, nullptr);
        });
        m_connections << QObject::connect(&controller.history, &HistoryListModel::changed, [&store, &controller] {
            const Json history = controller.history.toJson();
            store.saveMessage(controller.key, nullptr, &history);
        });
    }
    // Disconnecting stops the reference from writing once a window is replaced or closed.
    ~NaiveRecorder()
    {
        for (const auto &connection : m_connections)
            QObject::disconnect(connection);
    }

    Json restoredMessage = Json::array();
    Json restoredHistory = Json::array();

private:
    QList<QMetaObject::Connection> m_connections;
};

// Members are destroyed in reverse order, so the recorder goes before the controller whose lists
// it watches.
struct Window {
    std::unique_ptr<FakeController> controller;
    std::unique_ptr<MessageHistoryRecorder> recorder;
    // Lets tests write window->messages for the controller's members.
    FakeController *operator->() const { return controller.get(); }
};

} // namespace

class MessageHistoryRecorderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and each data row, so every case starts with an empty box in
    // a new directory.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_box = openBox();
        QVERIFY(m_box);
        // The pointer returned by put is kept for the QSignalSpy on toasts in the unreadable-value
        // test.
        m_notifications = ServiceLocator::instance().put(std::make_unique<NotificationService>());
    }

    void cleanup()
    {
        // The box is released before the locator is cleared.
        m_box.reset();
        ServiceLocator::instance().clear();
    }

    // Rows cover a key absent from an empty box, a key added after another configuration's entry,
    // and a new configuration with a prompt.
    void newConfigurationGetsAnEntryWithTwoEmptyLists_data()
    {
        QTest::addColumn<std::string>("before");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("empty box") << std::string() << QString();
        QTest::newRow("after other entries")
            << q("[{'configUniqueKey':'B','historyMessage':[],'message':[{'role':'user','content':'b'}]}]")
            << QString();
        QTest::newRow("with a prompt") << std::string() << QStringLiteral("You translate.");
    }

    void newConfigurationGetsAnEntryWithTwoEmptyLists()
    {
        QFETCH(std::string, before);
        QFETCH(QString, prompt);
        if (!before.empty())
            m_box->put(kKey, before);
        // Taken before open so the difference counts only the writes the recorder made while
        // building the entry.
        const quint64 revision = m_box->revision(kKey);

        Window window = open(QStringLiteral("A"), prompt);
        // One write for the new entry, one for the entry put back unchanged.
        QCOMPARE(m_box->revision(kKey) - revision, 2u);
        // The new entry is expected appended after any existing ones, with both lists empty and
        // the seeded prompt not yet stored.
        Json expected = before.empty() ? Json::array() : Json::parse(before);
        expected.push_back(Json::parse(q("{'configUniqueKey':'A','historyMessage':[],'message':[]}")));
        QCOMPARE(stored(), expected.dump());

        // A prompt is seeded into the list before recording starts and is stored with the next change.
        QCOMPARE(window->messages.size(), prompt.isEmpty() ? 0 : 1);
        window->messages.append(ChatMessage::userChat(QStringLiteral("hello"), false));
        // After the first change the stored message list includes the hidden prompt at index 0
        // when one was seeded.
        expected.back()["message"] = window->messages.toJson();
        QCOMPARE(stored(), expected.dump());
        // Index 0 is the hidden prompt when seeded, otherwise the visible "hello", so hide reads
        // "true" or "false" accordingly.
        QCOMPARE(window->messages.at(0).value(u"hide"), QString(prompt.isEmpty() ? "false" : "true"));
    }

    // Rows cover both lists, history only, history only with a prompt that gets seeded, and an
    // entry without either list key, which restores as two empty lists.
    void restoresStoredListsAsCopies_data()
    {
        QTest::addColumn<std::string>("entry");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("seeded");
        QTest::newRow("message and history")
            << q("{'configUniqueKey':'A','historyMessage':[[{'role':'user','content':'old'}],[]],"
                 "'message':[{'role':'user','content':'q','hide':'false'},{'role':'assistant','content':'a'}]}")
            << QStringLiteral("prompt") << 0;
        QTest::newRow("history only") << q(
            "{'configUniqueKey':'A','historyMessage':[[{'role':'user','content':'old'}]],'message':[]}")
                                      << QString() << 0;
        QTest::newRow("history only, with a prompt")
            << q("{'configUniqueKey':'A','historyMessage':[[{'role':'user','content':'old'}]],'message':[]}")
            << QStringLiteral("prompt") << 1;
        QTest::newRow("an entry without lists") << q("{'configUniqueKey':'A'}") << QString() << 0;
    }

    void restoresStoredListsAsCopies()
    {
        QFETCH(std::string, entry);
        QFETCH(QString, prompt);
        QFETCH(int, seeded);
        // An unrelated entry Z comes first so entry A sits at index 1 and other entries can be
        // checked untouched.
        const std::string before
            = "[" + q("{'configUniqueKey':'Z','historyMessage':[],'message':[]}") + "," + entry + "]";
        m_box->put(kKey, before);
        const quint64 revision = m_box->revision(kKey);

        Window window = open(QStringLiteral("A"), prompt);
        // Restoring writes nothing, nor does the seeded prompt.
        QCOMPARE(m_box->revision(kKey), revision);
        QCOMPARE(stored(), before);
        const Json stored = Json::parse(entry);
        Json message = stored.value("message", Json::array());
        // The prompt is seeded only when the stored message list is empty, which is why the
        // "message and history" row expects none.
        if (seeded)
            message.push_back(ChatMessage::userChat(prompt, true).toJson());
        JSON_COMPARE(window->messages.toJson(), message);
        JSON_COMPARE(window->history.toJson(), stored.value("historyMessage", Json::array()));

        // The lists are the window's own: a change stores the window's lists, and the stored text of the other
        // entries stays as it was.
        window->messages.append(ChatMessage::userChat(QStringLiteral("next"), false));
        // this->stored() is needed because the local Json named stored hides the member function.
        const Json after = Json::parse(this->stored());
        JSON_COMPARE(after[1]["message"], window->messages.toJson());
        // Z's entry must dump the same as before, so a write leaves other entries' content as
        // stored.
        QCOMPARE(after[0].dump(), Json::parse(before)[0].dump());
    }

    // Box and reference start empty; opening A makes each write a new entry, and every later step
    // is compared with the reference's text.
    void streamedAnswerIsStoredPieceByPiece()
    {
        NaiveStore naive;
        Window window = open(QStringLiteral("A"));
        auto reference = std::make_unique<NaiveRecorder>(naive, *window.controller);
        QCOMPARE(stored(), *naive.value);

        window->messages.append(ChatMessage::userChat(QStringLiteral("Tell me a story"), false));
        auto reply = window->messages.append(ChatMessage::assistant(QString()));
        QCOMPARE(stored(), *naive.value);

        const int naiveWrites = naive.writes;
        // Ten pieces, each expected to cost exactly one box write and one reference write.
        for (int piece = 0; piece < 10; ++piece) {
            // One logical write per piece.
            const quint64 revision = m_box->revision(kKey);
            // The piece includes a non-ASCII letter, quotes and a newline, so escaping in the
            // stored JSON is compared too.
            window->stream(reply, QStringLiteral("piece %1 \"ü\"\n").arg(piece));
            QCOMPARE(m_box->revision(kKey) - revision, 1u);
            QCOMPARE(stored(), *naive.value);
            // At piece 4 the flushed value survives closing and reopening the box; reference,
            // recorder and controller are dropped first so nothing writes into the closing box.
            if (piece == 4) {
                // A restart in the middle of the reply shows the partial answer as stored.
                QVERIFY(QCoro::waitFor(m_box->flushAsync()));
                const std::string partial = stored();
                const Json shown = window->messages.toJson();
                reference.reset();
                window.recorder.reset();
                window.controller.reset();
                m_box.reset();
                m_box = openBox();
                QCOMPARE(stored(), partial);
                window = open(QStringLiteral("A"));
                // The reference finds A's entry in its own string and writes nothing, which keeps
                // its total at ten writes for ten pieces.
                reference = std::make_unique<NaiveRecorder>(naive, *window.controller);
                JSON_COMPARE(window->messages.toJson(), shown);
                QVERIFY(window->messages.at(1).content().endsWith(QStringLiteral("piece 4 \"ü\"\n")));
                // The new controller's list has its own ids; index 1 is the assistant placeholder
                // after the user's question.
                reply = window->messages.idAt(1);
            }
        }
        // Ten pieces, ten reference writes: the restart added none.
        QCOMPARE(naive.writes - naiveWrites, 10);
        QVERIFY(QCoro::waitFor(m_box->flushAsync()));
        m_box.reset();
        m_box = openBox();
        QCOMPARE(stored(), *naive.value);
    }

    void archiveStoresHistoryThenEmptyConversation()
    {
        Window window = open(QStringLiteral("A"));
        window->messages.append(ChatMessage::userChat(QStringLiteral("q"), false));
        window->messages.append(ChatMessage::assistant(QStringLiteral("a")));
        // Taken after the two messages so only the archive's writes are counted.
        const quint64 revision = m_box->revision(kKey);
        const std::string archived = window->messages.toJson().dump();

        // Connected after the recorder was built, this lambda observes the stored value at the
        // moment history changes, before the list is cleared.
        QObject::connect(&window->history, &HistoryListModel::changed, this, [&] {
            // The history change is stored first, with the conversation still in "message".
            QCOMPARE(stored(),
                "[{\"configUniqueKey\":\"A\",\"historyMessage\":[" + archived + "],\"message\":" + archived + "}]");
        });
        window->archive();
        // Two writes: the history entry, then the emptied message list.
        QCOMPARE(m_box->revision(kKey) - revision, 2u);
        QCOMPARE(stored(), "[{\"configUniqueKey\":\"A\",\"historyMessage\":[" + archived + "],\"message\":[]}]");
    }

    void disabledHistoryNeitherRestoresNorStores()
    {
        // An existing T entry must survive unread and unchanged while a disabled window is open.
        const std::string before
            = q("[{'configUniqueKey':'T','historyMessage':[],'message':[{'role':'user','content':'x'}]}]");
        m_box->put(kKey, before);
        const quint64 revision = m_box->revision(kKey);
        Window window = open(QStringLiteral("T"), QStringLiteral("Translate"), /*disable=*/true);
        QVERIFY(!window.recorder->isRecording());
        // Neither the stored message nor the prompt appears when history is disabled.
        QVERIFY(window->messages.isEmpty());
        window->messages.append(ChatMessage::userChat(QStringLiteral("hello"), false));
        window->archive();
        window.recorder->dispose();
        QCOMPARE(m_box->revision(kKey), revision);
        QCOMPARE(stored(), before);

        // Alone in an empty box it creates no entry either.
        QVERIFY(QCoro::waitFor(m_box->clear()));
        Window other = open(QStringLiteral("T2"), QString(), true);
        other->messages.append(ChatMessage::userChat(QStringLiteral("hello"), false));
        QVERIFY(!m_box->contains(kKey));
    }

    // A message stored before dispose stays; anything changed afterwards, including an archive,
    // writes nothing.
    void disposeStopsRecording()
    {
        Window window = open(QStringLiteral("A"));
        QVERIFY(window.recorder->isRecording());
        window->messages.append(ChatMessage::userChat(QStringLiteral("kept"), false));
        const std::string before = stored();
        const quint64 revision = m_box->revision(kKey);
        window.recorder->dispose();
        QVERIFY(!window.recorder->isRecording());
        window->messages.append(ChatMessage::assistant(QStringLiteral("lost")));
        window->archive();
        QCOMPARE(m_box->revision(kKey), revision);
        QCOMPARE(stored(), before);
    }

    // Both windows record into the single A entry; each write replaces its message list with the
    // writer's whole list, so after "two" it holds second's list and after "three" first's two
    // messages.
    void twoWindowsOfOneConfigurationLaterWriteWins()
    {
        Window first = open(QStringLiteral("A"));
        Window second = open(QStringLiteral("A"));
        first->messages.append(ChatMessage::userChat(QStringLiteral("one"), false));
        second->messages.append(ChatMessage::userChat(QStringLiteral("two"), false));
        QCOMPARE(Json::parse(stored()).size(), size_t(1));
        JSON_COMPARE(Json::parse(stored())[0]["message"], second->messages.toJson());
        first->messages.append(ChatMessage::userChat(QStringLiteral("three"), false));
        JSON_COMPARE(Json::parse(stored())[0]["message"], first->messages.toJson());
    }

    // Several windows, stored entries in unusual shapes, an erase while recording: after every change the stored
    // text is byte for byte what re-reading and re-writing the whole value gives, with as many writes.
    void storedTextMatchesTheNaiveRecording()
    {
        // Spaces and a newline, key orders, an extra key with a number, an entry without lists, a
        // duplicate B and escapes and non-BMP text all have to come out as the reference's dump
        // writes them.
        const std::string before = q(
            "[ {'message': [{'content':'old','role':'user'}], 'configUniqueKey':'B', 'extra': {'n': 1.5},"
            "   'historyMessage': []},\n"
            "  {'configUniqueKey':'C'},\n"
            "  {'configUniqueKey':'B','historyMessage':[],'message':[]},\n"
            "  {'configUniqueKey':'D','historyMessage':[[{'role':'user','content':'ünï \\'q\\' \\\\ / \\u0001 🌍'}]],"
            "   'message':[]} ]");
        m_box->put(kKey, before);
        NaiveStore naive;
        naive.value = before;

        std::vector<Window> windows;
        std::vector<std::unique_ptr<NaiveRecorder>> references;
        // The returned reference stays valid across push_back because the vector moves the
        // unique_ptr, not the controller it points to.
        auto openBoth = [&](const QString &key, const QString &prompt = {}) -> FakeController & {
            windows.push_back(open(key, prompt));
            references.push_back(std::make_unique<NaiveRecorder>(naive, *windows.back().controller));
            return *windows.back().controller;
        };
        // Restored as the reference reads the entry, then the prompt when the conversation is empty.
        auto checkRestored = [&](const QString &prompt = {}) {
            // The restored list is expected to be the reference's copy, with the prompt added only
            // when that copy is empty.
            Json message = references.back()->restoredMessage;
            if (message.empty() && !prompt.isEmpty())
                message.push_back(ChatMessage::userChat(prompt, true).toJson());
            JSON_COMPARE(windows.back()->messages.toJson(), message);
            JSON_COMPARE(windows.back()->history.toJson(), references.back()->restoredHistory);
        };
        // Snapshots taken before the first step; check advances them after each comparison so
        // every step is counted alone.
        quint64 revision = m_box->revision(kKey);
        int naiveWrites = naive.writes;
        auto check = [&](const char *step) {
            // An absent key reads as an empty string on both sides, which lets the erased state
            // compare equal.
            QVERIFY2(stored() == naive.value.value_or(std::string()), step);
            // Revisions count the writes while the key stays; after an erase they start from elsewhere.
            if (revision != 0 && m_box->contains(kKey))
                QVERIFY2(m_box->revision(kKey) - revision == quint64(naive.writes - naiveWrites), step);
            revision = m_box->revision(kKey);
            naiveWrites = naive.writes;
        };

        // A has no entry, so it is appended last with two writes on each side, and its prompt is
        // seeded but not yet stored.
        FakeController &a = openBoth(QStringLiteral("A"), QStringLiteral("prompt"));
        checkRestored(QStringLiteral("prompt"));
        check("A opened");
        // B matches two entries; the first, with one "old" message, is restored, so the list has
        // size 1.
        FakeController &b = openBoth(QStringLiteral("B"));
        checkRestored();
        QCOMPARE(b.messages.size(), 1);
        check("B restored");
        // C's entry has no lists; restoring gives empty ones and writes nothing.
        FakeController &c = openBoth(QStringLiteral("C"));
        checkRestored();
        check("C restored");
        a.messages.append(ChatMessage::userChat(QStringLiteral("question"), false));
        check("A sent");
        const auto reply = a.messages.append(ChatMessage::assistant(QString()));
        check("A placeholder");
        b.messages.append(ChatMessage::userDrawing(QStringLiteral("a cat")));
        check("B sent");
        for (int i = 0; i < 5; ++i) {
            a.stream(reply, QStringLiteral("word%1 ").arg(i));
            check("A streamed");
        }
        // Two answers streamed at once, into the first entry and the last one, with text to escape.
        const auto bReply = b.messages.append(ChatMessage::assistant(QString()));
        check("B placeholder");
        for (int i = 0; i < 3; ++i) {
            b.stream(bReply, QStringLiteral("ü \"%1\"\n\\").arg(i));
            check("B streamed");
            a.stream(reply, QStringLiteral("more%1 ").arg(i));
            check("A streamed along");
        }
        // C's entry gains a message key on this write, and on the archive below historyMessage is
        // added after it.
        c.messages.append(ChatMessage::userChat(QStringLiteral("c"), false));
        check("C got a message key");
        c.archive();
        check("C archived");
        // The first message of B is replaced with its failed form carrying the error text.
        b.messages.replaceAt(0, ChatMessage::failed(b.messages.at(0), QStringLiteral("Network Error.")));
        check("B failed");
        // A second A window restores A's stored list and writes nothing.
        FakeController &a2 = openBoth(QStringLiteral("A"));
        checkRestored();
        check("A opened twice");
        // The second window's list replaces A's stored message list.
        a2.messages.append(ChatMessage::userChat(QStringLiteral("from the second window"), false));
        check("A second window");

        // The box is erased while the windows are open: each writes its entry again with its next change.
        QVERIFY(QCoro::waitFor(m_box->clear()));
        naive.value.reset();
        check("erased");
        b.messages.removeLast();
        check("B after erase");
        // A's entry comes back with the first window's list, since only that window changed.
        a.stream(reply, QStringLiteral("end"));
        check("A after erase");
        // E is new; its prompt is seeded and its entry appended after the re-created ones.
        FakeController &e = openBoth(QStringLiteral("E"), QStringLiteral("p"));
        checkRestored(QStringLiteral("p"));
        check("E opened");
        e.archive();
        check("E archived");
    }

    // Each row pairs a stored value with the part of it the reference should start from: a value
    // that is no JSON or no list keeps nothing, and entries with wrong value types, a message
    // given as a list, a non-object entry or a missing key are dropped.
    void unreadableValueIsKeptAside_data()
    {
        const std::string good
            = q("{'configUniqueKey':'B','historyMessage':[],'message':[{'role':'user','content':'b'}]}");
        QTest::addColumn<std::string>("before");
        QTest::addColumn<std::string>("readable");
        QTest::newRow("not JSON") << std::string("[{\"configUniqueKey\":") << std::string("[]");
        QTest::newRow("not a list") << good << std::string("[]");
        QTest::newRow("a message value that is no text") << "[" + good + ","
                + q("{'configUniqueKey':'A','historyMessage':[],'message':[{'role':'user','content':5}]}") + "]"
                                                         << "[" + good + "]";
        QTest::newRow("a history value that is no text")
            << "[" + q("{'configUniqueKey':'A','historyMessage':[[{'hide':false}]],'message':[]}") + "," + good + "]"
            << "[" + good + "]";
        QTest::newRow("a message that is a list")
            << "[" + good + "," + q("{'configUniqueKey':'A','message':[['user','q']]}") + "]"
            << "[" + good + "]";
        QTest::newRow("an entry that is no map") << "[" + good + ",\"A\"]"
                                                 << "[" + good + "]";
        QTest::newRow("an entry without key") << "[" + good + "," + q("{'message':[]}") + "]"
                                              << "[" + good + "]";
    }

    void unreadableValueIsKeptAside()
    {
        QFETCH(std::string, before);
        QFETCH(std::string, readable);
        m_box->put(kKey, before);
        QSignalSpy toasts(m_notifications, &NotificationService::toast);

        // The warning is expected once; an unexpected warning would fail the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("stored chats cannot all be read")));
        Window a = open(QStringLiteral("A"));
        // The readable entries are used and kept; the unreadable configuration starts anew.
        QVERIFY(a->messages.isEmpty());
        // The reference starts from the readable entries and creates A's entry, which is what the
        // recorder must have written.
        NaiveStore naive;
        naive.value = readable;
        // probe has no prompt, matching A's window, so the reference builds the same empty entry.
        FakeController probe(QStringLiteral("A"));
        NaiveRecorder reference(naive, probe);
        QCOMPARE(stored(), *naive.value);
        // Opened after the value was dealt with, so it must not set aside another copy or raise
        // another toast.
        Window b = open(QStringLiteral("B"));

        // The stored text is kept as it was under a key of its own, and said once.
        std::vector<std::string> aside;
        for (const auto &key : m_box->keys()) {
            if (key.starts_with(ConversationStore::kUnreadablePrefix))
                aside.push_back(key);
        }
        // Exactly one key holds the value set aside, and it holds the original text unchanged.
        QCOMPARE(aside.size(), size_t(1));
        QCOMPARE(m_box->get(aside[0]), std::optional<std::string>(before));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toInt(), int(NotificationService::ToastKind::Error));
        QCOMPARE(toasts[0][1].toString(), QStringLiteral("Some stored chats could not be read."));

        // In the rows where nothing is readable B's entry is gone, so B starts empty; otherwise it
        // restores good's message.
        JSON_COMPARE(
            b->messages.toJson(), Json::parse(readable).empty() ? Json::array() : Json::parse(readable)[0]["message"]);
        a->messages.append(ChatMessage::userChat(QStringLiteral("new"), false));
        const Json now = Json::parse(stored());
        JSON_COMPARE(now[size_t(NaiveStore::firstIndex(now, QStringLiteral("A")))]["message"], a->messages.toJson());

        // Once dealt with, the value is read as usual after a restart.
        QVERIFY(QCoro::waitFor(m_box->flushAsync()));
        // Recorders are released but the controllers kept, so a's list is still there for the
        // comparison below.
        a.recorder.reset();
        b.recorder.reset();
        m_box.reset();
        m_box = openBox();
        // The set-aside value survives the restart, and reading the rewritten value raises no new
        // toast.
        QCOMPARE(m_box->get(aside[0]), std::optional<std::string>(before));
        Window again = open(QStringLiteral("A"));
        JSON_COMPARE(again->messages.toJson(), a->messages.toJson());
        QCOMPARE(toasts.size(), 1);
    }

    // At sign-in the stored chats are read on a worker thread while the UI thread goes on. What a window then gets
    // is what reading them at once gives, and what happens meanwhile wins: a write of the value, or a window that
    // read the value itself.
    void storedChatsReadAheadOnAWorkerThread_data()
    {
        // Rows: nothing happens while the read runs, the value is replaced with B alone, or a B
        // window opens and reads the value itself.
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing happens") << QString();
        QTest::newRow("the value is written") << QStringLiteral("write");
        QTest::newRow("a window reads it") << QStringLiteral("open");
    }

    void storedChatsReadAheadOnAWorkerThread()
    {
        QFETCH(QString, meanwhile);
        const std::string a = q("{'configUniqueKey':'A','historyMessage':[[{'role':'user','content':'old'}]],"
                                "'message':[{'role':'user','content':'q'},{'role':'assistant','content':'a'}]}");
        const std::string b = q("{'configUniqueKey':'B','historyMessage':[],'message':[{'role':'user','content':'b'}]}");
        const std::string before = "[" + a + "," + b + "]";
        m_box->put(kKey, before);

        // The read is started but not awaited, so the meanwhile step runs while it is pending.
        auto reading = ConversationStore::of(*m_box).loadAsync();
        // Stays without a controller unless the "open" row fills it.
        Window early;
        if (meanwhile == QLatin1String("write"))
            m_box->put(kKey, "[" + b + "]");
        else if (meanwhile == QLatin1String("open"))
            early = open(QStringLiteral("B"));
        QCoro::waitFor(reading);

        Window window = open(QStringLiteral("A"));
        // The later write wins: A is absent from the value written, so its window starts empty and
        // its new entry is appended after B.
        if (meanwhile == QLatin1String("write")) {
            QVERIFY(window->messages.isEmpty());
            QCOMPARE(stored(), "[" + b + "," + q("{'configUniqueKey':'A','historyMessage':[],'message':[]}") + "]");
            return;
        }
        JSON_COMPARE(window->messages.toJson(), Json::parse(a)["message"]);
        JSON_COMPARE(window->history.toJson(), Json::parse(a)["historyMessage"]);
        // Restoring A, with or without the early read, writes nothing.
        QCOMPARE(stored(), before);
        if (early.controller)
            JSON_COMPARE(early->messages.toJson(), Json::parse(b)["message"]);
    }

    // A restored history stays as its stored text until one of its conversations is asked for. Until then it
    // outlines each message as the read message would and writes back the same text, also after an archive and a
    // restart; a conversation read at any point is the stored one.
    void archivedConversationsAreReadWhenAskedFor_data()
    {
        // Rows: one plain conversation; and escapes, non-BMP text, an empty conversation, a
        // message without content, a failed message and brackets inside a text, where a text
        // scanner could misjudge bounds.
        QTest::addColumn<std::string>("history");
        QTest::newRow("one conversation")
            << q("[[{'role':'user','content':'old','hide':'false'},{'role':'assistant','content':'a'}]]");
        QTest::newRow("escapes, other planes, marks, brackets in texts")
            << q("[[{'role':'user','content':'You translate.','hide':'true'},"
                 "{'role':'user','content':'q \\'x\\' \\\\ \\n \\u0001 ü 🌍'}],[],[{'role':'assistant'}],"
                 "[{'role':'user','content':'lost','msgState':'error','errMsg':'Network Error.'},"
                 "{'content':'[]]{\\'','role':'assistant'}]]");
    }

    void archivedConversationsAreReadWhenAskedFor()
    {
        QFETCH(std::string, history);
        m_box->put(kKey, "[" + q("{'configUniqueKey':'A','historyMessage':") + history + q(",'message':[]}") + "]");
        // The stored history read at once gives the conversations every lazy result is compared
        // with.
        const std::vector<Conversation> expected = *conversationsFromJson(Json::parse(history));
        const int last = int(expected.size()) - 1;

        Window window = open(QStringLiteral("A"));
        HistoryListModel &restored = window->history;
        QCOMPARE(restored.size(), int(expected.size()));
        for (int c = 0; c <= last; ++c) {
            QCOMPARE(restored.messageCount(c), int(expected[size_t(c)].size()));
            for (int i = 0; i < restored.messageCount(c); ++i) {
                // Each outline taken from unread text must agree with MessageOutline::of on the
                // fully read message.
                const MessageOutline outline = restored.outline(c, i);
                const MessageOutline read = MessageOutline::of(expected[size_t(c)][size_t(i)]);
                QCOMPARE(outline.contentLength, read.contentLength);
                QCOMPARE(outline.hidden, read.hidden);
                QCOMPARE(outline.failed, read.failed);
            }
        }
        // The unread history writes back exactly the stored text, byte for byte.
        QCOMPARE(restored.toJsonText(), history);
        JSON_COMPARE(restored.toJson(), Json::parse(history));
        for (int c = 0; c <= last; ++c)
            QVERIFY(!restored.isRead(c));

        // Asking for the last conversation reads it alone; the loop below checks that only it is
        // marked read.
        QVERIFY(restored.at(last) == expected.back());
        for (int c = 0; c <= last; ++c)
            QCOMPARE(restored.isRead(c), c == last);

        // An archive writes the conversations not read as they were stored; they are read from what it wrote.
        window->messages.append(ChatMessage::userChat(QStringLiteral("new"), false));
        window->archive();
        std::vector<Conversation> now = expected;
        now.push_back({ChatMessage::userChat(QStringLiteral("new"), false)});
        // The stored history must be the reference serialization of the old conversations plus the
        // archived one.
        QCOMPARE(Json::parse(stored())[0]["historyMessage"].dump(), conversationsToJsonText(now));
        // Conversations not asked for stay unread, now backed by the text the archive wrote.
        for (int c = 0; c < last; ++c)
            QVERIFY(!restored.isRead(c));
        QCOMPARE(restored.toJsonText(), conversationsToJsonText(now));

        // After a restart the history reads back as it was.
        QVERIFY(QCoro::waitFor(m_box->flushAsync()));
        window.recorder.reset();
        m_box.reset();
        m_box = openBox();
        Window again = open(QStringLiteral("A"));
        QVERIFY(!again->history.isRead(0));
        // The reopened history is unread at first yet gives the same conversations when all are
        // read.
        QVERIFY(again->history.conversations() == now);
        QVERIFY(restored.conversations() == now);
    }

private:
    std::shared_ptr<StorageBox> openBox()
    {
        // Always the same file in m_dir, so reopening after a flush reads what was written before.
        return QCoro::waitFor(StorageBox::open(m_dir->filePath(QStringLiteral("user.sqlite"))));
    }

    MessageHistoryRecorder::BoxSource source()
    {
        // Called whenever the recorder needs the box; capturing this means it returns m_box as it
        // stands at that time, or an empty pointer after a reset.
        return [this] { return m_box; };
    }

    // The recorder is built over a finished controller, and tests check restored lists right after
    // this returns.
    Window open(const QString &key, const QString &prompt = {}, bool disable = false)
    {
        Window window;
        window.controller = std::make_unique<FakeController>(key, prompt, disable);
        window.recorder = std::make_unique<MessageHistoryRecorder>(*window.controller, source());
        return window;
    }

    // An absent key reads as an empty string, matching the reference's value_or in check.
    std::string stored() const { return m_box->get(kKey).value_or(std::string()); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<StorageBox> m_box;
    NotificationService *m_notifications = nullptr;
};

// Runs the tests under a QCoreApplication, whose event loop QCoro::waitFor drives while awaiting
// box tasks.
QTEST_GUILESS_MAIN(MessageHistoryRecorderTest)
#include "test_messagehistoryrecorder.moc"
