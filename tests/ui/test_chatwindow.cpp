// The chat window over real chat-completion controllers recording into a test box: the rows of its one message list
// (tips card, archived conversations with their restart rules, the current conversation), how each message entry is
// built, following the end of the list within 20 pixels, the input-tap jump after 500 ms, the double tap that copies
// a user's message into the input, and the compact and desktop headers.
#include "uiharness.h"

#include "appcoreservice.h"
#include "chat/gptsingleaicontroller.h"
#include "chatfeedmodel.h"
#include "chathistoryservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "markdownparser.h"
#include "platform.h"
#include "support/logcapture.h"
#include "time/timesource.h"
#include "windowcontroller.h"

#include <QClipboard>
#include <QColor>
#include <QFont>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace talvora;
using namespace talvora::uitest;
using namespace std::chrono_literals;

namespace {

const QUrl kChatWindow(QStringLiteral("qrc:/qt/qml/Talvora/Chat/ChatWindow.qml"));

// The texts of a configuration row the tests vary.
struct ConfigTexts {
    QString tips;
    QString describe = QStringLiteral("Answers questions");
    QString prompt;
    bool hideFirstPrompt = false;
};

std::shared_ptr<AIControllerConfig> makeConfig(const ConfigTexts &texts)
{
    Json row{{"defaultTitle", "Travel Guide"},
             {"emojiIcon", "🧭"},
             {"describe", texts.describe.toStdString()},
             {"tips", texts.tips.toStdString()},
             {"prompt", texts.prompt.toStdString()},
             {"hideFirstPrompt", texts.hideFirstPrompt}};
    return AIControllerConfig::fromJson(row).config;
}

ConfigTexts withTips(const QString &tips)
{
    ConfigTexts texts;
    texts.tips = tips;
    return texts;
}

ChatMessage user(const QString &content) { return ChatMessage::userChat(content, false); }
ChatMessage assistant(const QString &content) { return ChatMessage::assistant(content); }

// A row of the message list as text: "tips", "empty", "rule" or "<role>: <content>".
QString describeRow(const QAbstractItemModel &model, int row)
{
    const QModelIndex index = model.index(row, 0);
    const QString kind = index.data(ChatFeedModel::KindRole).toString();
    if (kind == QLatin1String("tips"))
        return QStringLiteral("tips");
    if (kind == QLatin1String("separator"))
        return index.data(ChatFeedModel::RuleRole).toBool() ? QStringLiteral("rule") : QStringLiteral("empty");
    return index.data(ChatFeedModel::RoleRole).toString() + QStringLiteral(": ")
        + index.data(ChatFeedModel::ContentRole).toString();
}

// A row of a message as its delegate reads it besides the text: its part of the bubble and the block it shows.
QString describeLayout(const QAbstractItemModel &model, int row)
{
    const QModelIndex index = model.index(row, 0);
    if (index.data(ChatFeedModel::KindRole).toString() != QLatin1String("message"))
        return describeRow(model, row);
    return QStringLiteral("%1 %2 %3#%4.%5/%6 %7 %8 %9 last=%10 of=%11")
        .arg(index.data(ChatFeedModel::RoleRole).toString(), index.data(ChatFeedModel::PartRole).toString(),
             index.data(ChatFeedModel::BlockKindRole).toString())
        .arg(index.data(ChatFeedModel::BlockRole).toInt())
        .arg(index.data(ChatFeedModel::PieceFromRole).toInt())
        .arg(index.data(ChatFeedModel::PieceLimitRole).toInt())
        .arg(index.data(ChatFeedModel::CodePartRole).toString(), index.data(ChatFeedModel::LanguageRole).toString())
        .arg(index.data(ChatFeedModel::LevelRole).toInt())
        .arg(index.data(ChatFeedModel::LastBlockRole).toBool())
        .arg(index.data(ChatFeedModel::BlockLimitRole).toInt());
}

QStringList describeLayouts(const QAbstractItemModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << describeLayout(model, row);
    return rows;
}

// A fresh layout's rows as a model that laid the same messages out while they streamed shows them: an answer that
// grew long while it was shown keeps its first blocks in the row it began in (BlockRole -1, BlockLimitRole blocks,
// the last of them cut after PieceLimitRole pieces unless -1), where a fresh layout gives them rows of their own.
QStringList describeLayoutsAs(const ChatFeedModel &fresh, const ChatFeedModel &streamed)
{
    struct FirstRow {
        int blocks;
        int pieces;
        QString description;
    };
    QHash<double, FirstRow> firstRows; // by message key
    for (int row = 0; row < streamed.rowCount(); ++row) {
        const QModelIndex index = streamed.index(row);
        const int blocks = index.data(ChatFeedModel::BlockLimitRole).toInt();
        if (blocks > 0 && index.data(ChatFeedModel::BlockRole).toInt() < 0)
            firstRows.insert(index.data(ChatFeedModel::MessageKeyRole).toDouble(),
                             {blocks, index.data(ChatFeedModel::PieceLimitRole).toInt(), describeLayout(streamed, row)});
    }
    QStringList rows;
    for (int row = 0; row < fresh.rowCount(); ++row) {
        const QModelIndex index = fresh.index(row);
        const auto kept = firstRows.constFind(index.data(ChatFeedModel::MessageKeyRole).toDouble());
        const int block = index.data(ChatFeedModel::BlockRole).toInt();
        const int piece = index.data(ChatFeedModel::PieceFromRole).toInt();
        if (kept != firstRows.cend() && block >= 0
            && (block < kept->blocks - 1 || (block == kept->blocks - 1 && (kept->pieces < 0 || piece < kept->pieces)))) {
            if (block == 0 && piece == 0)
                rows << kept->description;
            continue;
        }
        rows << describeLayout(fresh, row);
    }
    return rows;
}

// The blocks of a markdown document, compared by value.
struct BlockValue {
    MarkdownBlockPtr block;
    bool operator==(const BlockValue &other) const { return *block == *other.block; }
};

QVector<BlockValue> blocksOf(const MarkdownBlockModel &model)
{
    QVector<BlockValue> blocks;
    for (int row = 0; row < model.count(); ++row)
        blocks.append(BlockValue{model.block(row)});
    return blocks;
}

QVector<BlockValue> blocksOf(const QVector<MarkdownBlockPtr> &parsed)
{
    QVector<BlockValue> blocks;
    for (const MarkdownBlockPtr &block : parsed)
        blocks.append(BlockValue{block});
    return blocks;
}

QStringList describeRows(const QAbstractItemModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << describeRow(model, row);
    return rows;
}

// The row lists a model's change signals produce, applied to a copy of its rows: catches a model whose inserts,
// removes and data changes do not describe what really changed.
class RowMirror : public QObject {
public:
    using Describe = QString (*)(const QAbstractItemModel &, int);
    explicit RowMirror(ChatFeedModel &model, Describe describe = describeRow)
        : m_model(model)
        , m_describe(describe)
    {
        for (int row = 0; row < model.rowCount(); ++row)
            m_rows << describe(model, row);
        connect(&model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row)
                m_rows.insert(row, m_describe(m_model, row));
            ++inserts;
        });
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
            m_rows.remove(first, last - first + 1);
            ++removes;
        });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                        m_rows[row] = m_describe(m_model, row);
                    changedRows += bottomRight.row() - topLeft.row() + 1;
                });
        connect(&model, &QAbstractItemModel::modelReset, this, [this] {
            m_rows.clear();
            for (int row = 0; row < m_model.rowCount(); ++row)
                m_rows << m_describe(m_model, row);
            ++resets;
        });
    }
    QStringList rows() const { return m_rows; }
    int inserts = 0;
    int removes = 0;
    int resets = 0;
    int changedRows = 0;

private:
    ChatFeedModel &m_model;
    Describe m_describe;
    QStringList m_rows;
};

} // namespace

Q_DECLARE_METATYPE(talvora::ChatMessage)

class TestChatWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<ManualTimeSource> m_clock;
    std::unique_ptr<UiSession> m_session;
    std::unique_ptr<ChatWindow> m_window;
    std::unique_ptr<WindowController> m_windowController;
    Platform m_platform = Platform::Linux;

    UiHarness &ui() { return m_session->ui; }

    // A chat window (a real controller recording into the test box) with these archived conversations and this
    // current conversation.
    GPTSingleAIController *makeWindow(const ConfigTexts &texts, std::vector<Conversation> history = {},
                                      std::optional<Conversation> current = std::nullopt)
    {
        auto controller = std::make_unique<GPTSingleAIController>(makeConfig(texts));
        GPTSingleAIController *raw = controller.get();
        if (!history.empty())
            raw->history()->resetTo(std::move(history));
        if (current)
            raw->messageList().resetTo(std::move(*current));
        m_window = std::make_unique<ChatWindow>(std::move(controller));
        return raw;
    }

    // Shows the window's view; waits until its list has rows and the first follow-the-end pass has run.
    QObject *showWindow(QSize size = {900, 640})
    {
        if (!ui().load(kChatWindow,
                       {{QStringLiteral("chatWindow"), QVariant::fromValue<QObject *>(m_window.get())},
                        {QStringLiteral("windowController"), QVariant::fromValue<QObject *>(m_windowController.get())}},
                       size)) {
            qWarning() << ui().errorString();
            return nullptr;
        }
        QQuickItem *list = messageList();
        if (!list || !QTest::qWaitFor([&] { return list->property("count").toInt() > 0; }, 5000))
            return nullptr;
        settleFrames();
        return ui().findObject(QStringLiteral("chatWindow"));
    }

    // A page stack, as the compact frame has, whose pushWindow() pushes the window's view (the stack's first page
    // is empty).
    bool loadPageStack(QSize size)
    {
        const QByteArray scene = R"(
import QtQuick
import QtQuick.Controls
StackView {
    id: stack
    property QtObject chatWindow
    property QtObject windowController
    initialItem: Item { objectName: "firstPage" }
    function pushWindow() {
        push(Qt.resolvedUrl("ChatWindow.qml"), { chatWindow: stack.chatWindow, windowController: stack.windowController },
             StackView.Immediate)
    }
}
)";
        const bool loaded = ui().loadData(scene, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/")),
                                          {{QStringLiteral("chatWindow"), QVariant::fromValue<QObject *>(m_window.get())},
                                           {QStringLiteral("windowController"),
                                            QVariant::fromValue<QObject *>(m_windowController.get())}},
                                          size);
        if (!loaded)
            qWarning() << ui().errorString();
        return loaded;
    }

    QObject *page() { return ui().findObject(QStringLiteral("chatWindow")); }
    QQuickItem *messageList() { return ui().findItem(QStringLiteral("chatMessageList")); }

    // Lets a few frames pass (the list follows its end after the frame that shows a change).
    void settleFrames() { ui().settle(120); }

    // The delegate of a list row (created when the row is within the list's view or cache).
    QQuickItem *delegateAt(int row)
    {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(messageList(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
        return item;
    }

    // What the delegate of a row shows: the tips card, a separator or a bubble (null for an empty entry).
    QQuickItem *viewAt(int row)
    {
        QQuickItem *item = delegateAt(row);
        return item ? item->property("view").value<QQuickItem *>() : nullptr;
    }

    // The text a bubble shows (its markdown as a reader sees it).
    static QString shownText(QQuickItem *bubble)
    {
        auto *markdown = bubble ? bubble->property("markdown").value<QQuickItem *>() : nullptr;
        QVariant text;
        if (markdown)
            QMetaObject::invokeMethod(markdown, "shownText", Q_RETURN_ARG(QVariant, text));
        return text.toString();
    }

    // The markdown text items of a bubble, in reading order.
    static QList<QQuickItem *> textsOf(QQuickItem *item)
    {
        QList<QQuickItem *> found;
        if (!item)
            return found;
        for (QQuickItem *child : item->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->property("markdownText").toBool())
                found << child;
            else
                found << textsOf(child);
        }
        return found;
    }

    // The window point in the middle of the character at a position of a text item.
    static QPoint pointAt(QQuickItem *text, int position)
    {
        QRectF rect;
        QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, position));
        return text->mapToScene(QPointF(rect.x() + 1, rect.center().y())).toPoint();
    }

    qreal distanceToEnd()
    {
        QVariant distance;
        QMetaObject::invokeMethod(page(), "distanceToEnd", Q_RETURN_ARG(QVariant, distance));
        return distance.toReal();
    }

    qreal maxScrollExtent()
    {
        QVariant extent;
        QMetaObject::invokeMethod(page(), "maxScrollExtent", Q_RETURN_ARG(QVariant, extent));
        return extent.toReal();
    }

    qreal contentY() { return messageList()->property("contentY").toReal(); }
    void scrollTo(qreal y) { messageList()->setProperty("contentY", y); }
    // Scrolls to `distance` above the end, or up to a pixel less (the list keeps whole-pixel offsets while its rows
    // have fractional heights): never more, so "20" is within 20 and "21" beyond it.
    void scrollAboveEnd(int distance)
    {
        scrollTo(std::ceil(maxScrollExtent()) - distance);
        const qreal actual = distanceToEnd();
        QVERIFY2(actual <= distance && actual > distance - 1, qPrintable(QString::number(actual)));
    }
    bool canAutoScroll() { return page()->property("canAutoScroll").toBool(); }

    // A conversation long enough to scroll: `count` alternating messages.
    static Conversation longConversation(int count)
    {
        Conversation conversation;
        for (int i = 0; i < count; ++i)
            conversation.push_back(i % 2 ? assistant(QStringLiteral("Answer %1").arg(i)) : user(QStringLiteral("Question %1").arg(i)));
        return conversation;
    }

private Q_SLOTS:
    void init()
    {
        m_platform = currentPlatform();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("TALVORA_BOX_DIR", m_dir->path().toUtf8());
        m_clock = std::make_shared<ManualTimeSource>();
        setTimeSource(m_clock);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        m_session = std::make_unique<UiSession>();
        QVERIFY(QCoro::waitFor(m_session->services.appCore->initUserBox(QStringLiteral("windowUser"))));
        ServiceLocator::instance().put(std::make_unique<ChatHistoryService>())->init();
        m_windowController = std::make_unique<WindowController>();
    }

    void cleanup()
    {
        const QStringList warnings = m_session->ui.closeAndTakeWarnings();
        m_window.reset();
        m_windowController.reset();
        m_session.reset();
        setTimeSource(nullptr);
        setCurrentPlatform(m_platform);
        m_dir.reset();
        qunsetenv("TALVORA_BOX_DIR");
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }

    // The rows of the flat list and how the controller's changes reach them: no row change for a streamed piece, inserts
    // and removes where the messages are, an archive as the conversation and its rule moved in front of the
    // (re-seeded) current conversation.
    void feedRows_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("archived");
        QTest::addColumn<QStringList>("rows");

        QTest::newRow("empty window") << QString() << 0 << QStringList{"tips", "empty"};
        QTest::newRow("prompt seeds the conversation")
            << QStringLiteral("Be brief.") << 0 << QStringList{"tips", "empty", "user: Be brief."};
        QTest::newRow("two archived conversations")
            << QString() << 2
            << QStringList{"tips", "empty", "user: Q0", "assistant: A0", "rule", "user: Q1", "assistant: A1", "rule"};
        QTest::newRow("archived with a prompt")
            << QStringLiteral("Be brief.") << 1
            << QStringList{"tips",   "empty", "user: Be brief.", "user: Q0", "assistant: A0",
                           "rule",   "user: Be brief."};
    }

    void feedRows()
    {
        QFETCH(QString, prompt);
        QFETCH(int, archived);
        QFETCH(QStringList, rows);

        ConfigTexts texts;
        texts.prompt = prompt;
        GPTSingleAIController *controller = makeWindow(texts);
        ChatFeedModel model;
        model.setController(controller);
        RowMirror mirror(model);
        for (int i = 0; i < archived; ++i) {
            controller->send(QStringLiteral("Q%1").arg(i));
            const auto reply = controller->addAssistantPlaceholder();
            QVERIFY(controller->appendStreamDelta(reply, QStringLiteral("A")));
            QVERIFY(controller->appendStreamDelta(reply, QString::number(i)));
            controller->archiveConversation();
        }
        QCOMPARE(describeRows(model), rows);
        QCOMPARE(mirror.rows(), rows);
        QCOMPARE(mirror.resets, 0);
        // A piece changes no row: the message's markdown document takes it.
        QCOMPARE(mirror.changedRows, 0);

        // A fresh model over the same controller reads the same rows.
        ChatFeedModel fresh;
        fresh.setController(controller);
        QCOMPARE(describeRows(fresh), rows);

        // The current conversation's changes land at its end; a restore of the history starts over.
        const int before = model.rowCount();
        controller->send(QStringLiteral("next"));
        QCOMPARE(describeRow(model, before), QStringLiteral("user: next"));
        QVERIFY(controller->messageList().removeLast());
        QCOMPARE(mirror.rows(), rows);
        controller->history()->resetTo({{user(QStringLiteral("old"))}});
        QCOMPARE(mirror.resets, 1);
        QCOMPARE(mirror.rows().mid(0, 4), (QStringList{"tips", "empty", "user: old", "rule"}));
    }

    // The message roles as the entries read them: "null" for a missing text, undefined for a missing state.
    void feedMessageRoles()
    {
        GPTSingleAIController *controller = makeWindow(
            {}, {}, Conversation{ChatMessage{{"role", "assistant"}}, ChatMessage::failed(user("x"), "boom")});
        ChatFeedModel model;
        model.setController(controller);
        const QModelIndex bare = model.index(2);
        QCOMPARE(bare.data(ChatFeedModel::ContentRole).toString(), QStringLiteral("null"));
        QCOMPARE(bare.data(ChatFeedModel::HideRole).toString(), QStringLiteral("null"));
        QVERIFY(!bare.data(ChatFeedModel::MsgStateRole).isValid());
        QVERIFY(!bare.data(ChatFeedModel::ErrMsgRole).isValid());
        QVERIFY(bare.data(ChatFeedModel::IsAssistantRole).toBool());
        const QModelIndex failed = model.index(3);
        QCOMPARE(failed.data(ChatFeedModel::MsgStateRole).toString(), QStringLiteral("error"));
        QCOMPARE(failed.data(ChatFeedModel::ErrMsgRole).toString(), QStringLiteral("boom"));
        QVERIFY(!failed.data(ChatFeedModel::IsAssistantRole).toBool());

        // The window goes: no rows are left.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        m_window.reset();
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.controller());
    }

    // Two archived conversations: the tips card, the conversations oldest first with the restart rule between each
    // two conversations and none above the first, then the current one.
    void listWithArchivedConversations_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("rule");
        QTest::newRow("en") << QLocale(QLocale::English, QLocale::UnitedStates) << "Use Skills"
                            << "The Chat Restart from here";
        QTest::newRow("zh") << QLocale(QLocale::Chinese, QLocale::China) << "使用技巧" << "对话从这里重新开始";
    }

    void listWithArchivedConversations()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, title);
        QFETCH(QString, rule);
        Translator::instance().setLocale(locale);
        makeWindow(withTips(QStringLiteral("Ask about any city.\nI answer with routes and sights.")),
                   {{user(QStringLiteral("Where is Lyon?")), assistant(QStringLiteral("In France."))},
                    {user(QStringLiteral("And Porto?")), assistant(QStringLiteral("In Portugal."))}},
                   Conversation{user(QStringLiteral("Best time for Oslo?")), assistant(QString())});
        QVERIFY(showWindow(QSize(900, 900)));

        const QStringList expected{"tips", "empty", "user: Where is Lyon?", "assistant: In France.", "rule",
                                   "user: And Porto?", "assistant: In Portugal.", "rule", "user: Best time for Oslo?",
                                   "assistant: "};
        auto *feed = page()->property("feed").value<ChatFeedModel *>();
        QCOMPARE(describeRows(*feed), expected);

        // The tips card.
        QQuickItem *tips = viewAt(0);
        QVERIFY(tips && UiHarness::isShown(tips) && tips->height() > 0);
        QCOMPARE(tips->property("tips").toString(), QStringLiteral("Ask about any city.\nI answer with routes and sights."));
        QCOMPARE(ui().findItem(QStringLiteral("tipsCardTitle"))->property("text").toString(), title);

        // No rule above the first conversation; the labelled rule between the others.
        QCOMPARE(delegateAt(1)->height(), 0.0);
        QVERIFY(!viewAt(1)->property("rule").toBool());
        for (int row : {4, 7}) {
            QQuickItem *separator = viewAt(row);
            QVERIFY(separator && separator->property("rule").toBool() && separator->height() > 0);
            QCOMPARE(separator->property("label").toString(), rule);
            QCOMPARE(separator->width(), messageList()->width());
        }

        // Bubbles in order, each with its side; the reply that has not begun shows "...".
        const QList<std::pair<int, QString>> bubbles{{2, "Where is Lyon?"}, {3, "In France."}, {5, "And Porto?"},
                                                     {6, "In Portugal."}, {8, "Best time for Oslo?"}, {9, "..."}};
        qreal lastY = -1;
        for (const auto &[row, content] : bubbles) {
            QQuickItem *bubble = viewAt(row);
            QVERIFY2(bubble, qPrintable(QString::number(row)));
            QCOMPARE(shownText(bubble), content);
            QCOMPARE(bubble->property("isAssistant").toBool(), row % 3 == 0);
            QCOMPARE(bubble->property("screenWidth").toReal(), qreal(ui().window()->width()));
            QVERIFY(delegateAt(row)->y() > lastY);
            lastY = delegateAt(row)->y();
        }
        QVERIFY(!ui().screenshot(QStringLiteral("chatwindow_history_") + QTest::currentDataTag()).isEmpty());
    }

    // No archived conversations and no tips: only the current conversation shows.
    void windowWithoutHistoryOrTips()
    {
        makeWindow({}, {}, Conversation{user(QStringLiteral("Hello")), assistant(QStringLiteral("Hi!"))});
        QVERIFY(showWindow());
        QCOMPARE(delegateAt(0)->height(), 0.0);
        QVERIFY(!UiHarness::isShown(ui().findItem(QStringLiteral("tipsCardBox"))));
        QCOMPARE(delegateAt(1)->height(), 0.0);
        QCOMPARE(messageList()->property("count").toInt(), 4);
        QCOMPARE(shownText(viewAt(2)), QStringLiteral("Hello"));
        QCOMPARE(delegateAt(2)->y(), 0.0);
        QVERIFY(!ui().findItem(QStringLiteral("conversationSeparatorLabel"))
                || !UiHarness::isShown(ui().findItem(QStringLiteral("conversationSeparatorLabel"))));
    }

    // What one stored message shows.
    void messageEntries_data()
    {
        QTest::addColumn<ChatMessage>("message");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("isAssistant");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("msgState");
        QTest::addColumn<QString>("errMsg");

        QTest::newRow("hidden prompt takes no space")
            << ChatMessage::userChat(QStringLiteral("You are a guide."), true) << true << false << "" << "" << "";
        QTest::newRow("shown prompt") << ChatMessage::userChat(QStringLiteral("You are a guide."), false) << false
                                      << false << "You are a guide." << "sendSucc" << "";
        QTest::newRow("reply not begun shows ...") << assistant(QString()) << false << true << "..." << "sendSucc" << "";
        QTest::newRow("no msgState is sendSucc")
            << ChatMessage{{"role", "assistant"}, {"content", "Done."}} << false << true << "Done." << "sendSucc" << "";
        QTest::newRow("error with its message")
            << ChatMessage::failed(user(QStringLiteral("Hi")), QStringLiteral("Network down")) << false << false << "Hi"
            << "error" << "Network down";
        QTest::newRow("error without errMsg")
            << ChatMessage{{"role", "assistant"}, {"content", "Partial"}, {"msgState", "error"}} << false << true
            << "Partial" << "error" << "";
        QTest::newRow("sending") << ChatMessage{{"role", "user"}, {"content", "Hi"}, {"msgState", "sending"}} << false
                                 << false << "Hi" << "sending" << "";
        QTest::newRow("unknown state shown as delivered")
            << ChatMessage{{"role", "user"}, {"content", "Odd"}, {"msgState", "lost"}} << false << false << "Odd"
            << "sendSucc" << "";
        QTest::newRow("other role on the user's side")
            << ChatMessage{{"role", "system"}, {"content", "Rules"}} << false << false << "Rules" << "sendSucc" << "";
        QTest::newRow("missing content reads null")
            << ChatMessage{{"role", "user"}} << false << false << "null" << "sendSucc" << "";
    }

    void messageEntries()
    {
        QFETCH(ChatMessage, message);
        QFETCH(bool, hidden);
        QFETCH(bool, isAssistant);
        QFETCH(QString, content);
        QFETCH(QString, msgState);
        QFETCH(QString, errMsg);

        test::LogCapture log;
        makeWindow({}, {}, Conversation{message, user(QStringLiteral("after"))});
        QVERIFY(showWindow());
        QQuickItem *entry = delegateAt(2);
        QVERIFY(entry);
        QQuickItem *bubble = viewAt(2);
        if (hidden) {
            QVERIFY(!bubble);
            QCOMPARE(entry->height(), 0.0);
            QCOMPARE(delegateAt(3)->y(), entry->y()); // the next message starts where it would
            return;
        }
        QVERIFY(bubble && UiHarness::isShown(bubble));
        QCOMPARE(entry->height(), bubble->height());
        QCOMPARE(bubble->property("isAssistant").toBool(), isAssistant);
        QCOMPARE(shownText(bubble), content);
        QCOMPARE(bubble->property("msgState").toString(), msgState);
        QCOMPARE(bubble->property("errMsg").toString(), errMsg);
        if (QByteArray(QTest::currentDataTag()).startsWith("unknown"))
            QVERIFY(log.contains(QStringLiteral("No enum value with that name")));
    }

    // The list follows streamed text while within 20 pixels of its end (exactly 20 counts as near) and stays put
    // farther up; back near the end it follows again.
    void followsTheEnd_data()
    {
        QTest::addColumn<int>("distance");
        QTest::addColumn<bool>("follows");
        QTest::newRow("at the end") << 0 << true;
        QTest::newRow("exactly 20 above") << 20 << true;
        QTest::newRow("21 above") << 21 << false;
        QTest::newRow("far above") << 600 << false;
    }

    void followsTheEnd()
    {
        QFETCH(int, distance);
        QFETCH(bool, follows);

        test::LogCapture log;
        GPTSingleAIController *controller = makeWindow(withTips(QStringLiteral("Tips")), {longConversation(30)}, longConversation(30));
        QVERIFY(showWindow());
        QTRY_COMPARE(distanceToEnd(), 0.0);
        QVERIFY(canAutoScroll());

        scrollAboveEnd(distance);
        QCOMPARE(canAutoScroll(), follows);
        // The list keeps whole-pixel offsets over rows of fractional heights, so the rule's edge is checked as such.
        QVariant near;
        QMetaObject::invokeMethod(page(), "isNearEnd", Q_RETURN_ARG(QVariant, near), Q_ARG(QVariant, distance));
        QCOMPARE(near.toBool(), follows);
        QMetaObject::invokeMethod(page(), "isNearEnd", Q_RETURN_ARG(QVariant, near), Q_ARG(QVariant, distance + 0.01));
        QCOMPARE(near.toBool(), distance < 20);
        const qreal before = contentY();

        // A reply streams in: a new entry, then pieces of its text.
        const auto reply = controller->addAssistantPlaceholder();
        for (const char *piece : {"Take ", "the ", "train\n\nat ", "dawn."}) {
            QVERIFY(controller->appendStreamDelta(reply, QString::fromUtf8(piece)));
            settleFrames();
        }
        controller->send(QStringLiteral("Thanks"));
        settleFrames();
        QVERIFY(log.contains(QStringLiteral("自动滚动 触发callback canAutoScroll:") + (follows ? "true" : "false")));
        if (follows) {
            QTRY_COMPARE(distanceToEnd(), 0.0);
            QVERIFY(contentY() > before);
            if (distance == 0)
                QVERIFY(!ui().screenshot(QStringLiteral("chatwindow_following_end")).isEmpty());
        } else {
            QVERIFY2(qAbs(contentY() - before) < 1, qPrintable(QString::number(contentY() - before)));
            QVERIFY(!canAutoScroll());
            // Back near the end, the next change is followed again.
            // (The first move brings the last rows into the list, which then knows where its end really is.)
            scrollTo(maxScrollExtent() - 10);
            scrollTo(maxScrollExtent() - 10);
            QVERIFY(distanceToEnd() <= 20);
            QVERIFY(canAutoScroll());
            controller->send(QStringLiteral("One more"));
            QTRY_COMPARE(distanceToEnd(), 0.0);
        }
    }

    // A send follows the end even when the list was scrolled up.
    void sendFollowsTheEnd()
    {
        GPTSingleAIController *controller = makeWindow({}, {}, longConversation(40));
        QVERIFY(showWindow());
        scrollTo(maxScrollExtent() - 300);
        QVERIFY(!canAutoScroll());
        QQuickItem *input = ui().findItem(QStringLiteral("chatInputBox"));
        QVERIFY(QMetaObject::invokeMethod(input, "sent"));
        QVERIFY(canAutoScroll());
        controller->send(QStringLiteral("Hello"));
        QTRY_COMPARE(distanceToEnd(), 0.0);
    }

    // Tapping the input within 20 pixels of the end jumps to the end 500 ms later; farther away nothing moves.
    void inputTapJump_data()
    {
        QTest::addColumn<int>("distance");
        QTest::addColumn<bool>("jumps");
        QTest::newRow("exactly 20 above") << 20 << true;
        QTest::newRow("21 above") << 21 << false;
    }

    void inputTapJump()
    {
        QFETCH(int, distance);
        QFETCH(bool, jumps);

        test::LogCapture log;
        makeWindow({}, {}, longConversation(40));
        QVERIFY(showWindow());
        QTRY_COMPARE(distanceToEnd(), 0.0);
        scrollAboveEnd(distance);
        const qreal before = contentY();
        const qreal distanceBefore = distanceToEnd();

        QQuickItem *input = ui().findItem(QStringLiteral("chatInputBox"));
        QVERIFY(QMetaObject::invokeMethod(input, "inputTapped"));
        QVERIFY(log.contains(QStringLiteral("自动滚动 设置为: ") + (jumps ? "true" : "false")));
        m_clock->advance(499ms);
        settleFrames();
        QCOMPARE(contentY(), before);
        m_clock->advance(1ms);
        settleFrames();
        QCOMPARE(distanceToEnd(), jumps ? 0.0 : distanceBefore);
        m_clock->advance(1000ms);
        QCOMPARE(m_clock->pendingCount(), 0);
    }

    // Long answers are one row per block (a code block one per piece of lines). Streamed in pieces whose edges fall
    // anywhere, the rows and each block after every frame are those of the whole text read at once: the change
    // signals describe the rows, and a fresh model over the same conversation lays it out the same way.
    void longAnswersStreamAsTheirWholeText_data()
    {
        QTest::addColumn<QStringList>("pieces");
        QString prose;
        for (int i = 0; prose.size() < 9000; ++i)
            prose += QStringLiteral("Paragraph %1 with **some** words, `code` and a #tag here.\n\n").arg(i);
        // Pieces of 7 characters: block edges land inside pieces.
        QStringList sevens;
        for (qsizetype at = 0; at < prose.size(); at += 7)
            sevens << prose.mid(at, 7);
        QTest::newRow("a block edge inside a piece") << sevens;

        QString code = QStringLiteral("Intro line.\n\n```python\n");
        for (int i = 0; code.size() < 8000; ++i)
            code += QStringLiteral("def f%1(x):\n    return x * %1  # line\n").arg(i);
        QStringList fence;
        for (qsizetype at = 0; at < code.size(); at += 50)
            fence << code.mid(at, 50);
        fence << QStringLiteral("``") << QStringLiteral("`\n\nAfter the ") << QStringLiteral("code.\n");
        QTest::newRow("a code fence closed in a later piece") << fence;

        // The answer is short at the first frame and long from the second on.
        const QStringList longer{prose.left(5000), prose.mid(5000, 7), prose.mid(5007, 7), prose.mid(5014, 1486)};
        QStringList table = longer + QStringList{QStringLiteral("| a | b |\n"), QStringLiteral("|---|--:|\n")};
        for (int i = 0; i < 40; ++i)
            table << QStringLiteral("| row %1 ").arg(i) << QStringLiteral("| %1 |\n").arg(i * i);
        QTest::newRow("a table growing row by row") << table;

        // Later lines change blocks that were already laid out: a paragraph becomes a heading, a paragraph turns
        // out to be a link definition and goes.
        QTest::newRow("a block changed or gone after it was laid out")
            << longer + QStringList{QStringLiteral("A title\nover two lines"), QStringLiteral("\n"),
                                    QStringLiteral("===\n\n"), QStringLiteral("[ref"),
                                    QStringLiteral("]: https://example.com/x"), QStringLiteral("\n\nSee [ref]."),
                                    QStringLiteral("\n"), QStringLiteral("\n")};
    }

    void longAnswersStreamAsTheirWholeText()
    {
        QFETCH(QStringList, pieces);
        GPTSingleAIController *controller = makeWindow(ConfigTexts{});
        controller->send(QStringLiteral("Tell me"));
        const auto reply = controller->addAssistantPlaceholder();
        ChatFeedModel model;
        model.setController(controller);
        RowMirror mirror(model, describeLayout);
        // The row the answer begins in stays while it grows long: the rows on screen are not all made anew.
        const int answerRow = model.rowCount() - 1;
        bool answerRowRemoved = false;
        connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [&](const QModelIndex &, int first, int) { answerRowRemoved |= first <= answerRow; });
        QString text;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            QVERIFY(controller->appendStreamDelta(reply, pieces[i]));
            text += pieces[i];
            if (i % 3 != 2 && i + 1 < pieces.size())
                continue; // several pieces in one frame
            model.flush();
            const QStringList rows = describeLayouts(model);
            QCOMPARE(mirror.rows(), rows);
            ChatFeedModel fresh;
            fresh.setController(controller);
            QCOMPARE(describeLayoutsAs(fresh, model), rows);
            const int last = model.rowCount() - 1;
            auto *document = model.index(last).data(ChatFeedModel::DocumentRole).value<MarkdownBlockModel *>();
            QVERIFY(document);
            QCOMPARE(blocksOf(*document), blocksOf(MarkdownParser::parse(text)));
        }
        // Long: the blocks gained after that are rows of their own.
        QVERIFY(model.rowCount() > answerRow + 1);
        QCOMPARE(model.index(model.rowCount() - 1).data(ChatFeedModel::PartRole).toString(), QStringLiteral("bottom"));
        QCOMPARE(mirror.resets, 0);
        QVERIFY(!answerRowRemoved);
        QVERIFY(model.index(answerRow).data(ChatFeedModel::BlockLimitRole).toInt() > 0);
    }

    // Pieces that come between two frames reach the shown message once, at the next frame, all of them.
    void streamedPiecesReachTheViewOncePerFrame()
    {
        GPTSingleAIController *controller = makeWindow(ConfigTexts{}, {}, Conversation{user("Hi")});
        const auto reply = controller->addAssistantPlaceholder();
        QVERIFY(showWindow());
        auto *feed = page()->property("feed").value<ChatFeedModel *>();
        auto *document = feed->index(3).data(ChatFeedModel::DocumentRole).value<MarkdownBlockModel *>();
        QVERIFY(document);
        QTRY_COMPARE(shownText(viewAt(3)), QStringLiteral("..."));
        QSignalSpy parsed(document, &MarkdownBlockModel::textChanged);
        QString text;
        for (int i = 0; i < 5; ++i) {
            const QString piece = QStringLiteral(" piece%1").arg(i);
            QVERIFY(controller->appendStreamDelta(reply, piece));
            text += piece;
        }
        QCOMPARE(parsed.size(), 0);
        QTRY_COMPARE(shownText(viewAt(3)), text.trimmed());
        QCOMPARE(parsed.size(), 1);
    }

    // A chat shown in a view that was scrolled up in another chat opens at its newest message.
    void switchedChatOpensAtItsEnd()
    {
        makeWindow({}, {}, longConversation(120));
        auto first = std::move(m_window);
        makeWindow({}, {}, longConversation(90));
        QVERIFY(showWindow());
        scrollTo(contentY() - 2500);
        settleFrames();
        QVERIFY(!canAutoScroll());
        page()->setProperty("chatWindow", QVariant::fromValue<QObject *>(first.get()));
        settleFrames();
        QTRY_VERIFY(qAbs(distanceToEnd()) < 1);
        QVERIFY(canAutoScroll());
        QVERIFY(shownText(viewAt(messageList()->property("count").toInt() - 1)).startsWith(QStringLiteral("Answer 119")));
        page()->setProperty("chatWindow", QVariant::fromValue<QObject *>(m_window.get()));
        first.reset();
    }

    // A long chat pushed as a page of a shown stack (as the compact frame opens a chat from the list) opens at its
    // newest message and follows it: the list laying itself out before its first frame is no scroll of the user's.
    void pushedLongChatOpensAtItsEnd_data()
    {
        QTest::addColumn<int>("archived");
        QTest::addColumn<int>("current");
        QTest::newRow("short") << 0 << 40;
        QTest::newRow("long history") << 40 << 300;
    }

    void pushedLongChatOpensAtItsEnd()
    {
        QFETCH(int, archived);
        QFETCH(int, current);
        std::vector<Conversation> history;
        for (int i = 0; i < archived; ++i)
            history.push_back(longConversation(60));
        Conversation messages = longConversation(current);
        // Rows of different heights, as real answers have.
        for (size_t i = 0; i < messages.size(); i += 3)
            messages[i] = assistant(QStringLiteral("Answer %1\n\n- a point\n- another point\n\n%2").arg(i).arg(QString(200, u'x')));
        messages.back() = assistant(QStringLiteral("The newest answer"));
        makeWindow({}, std::move(history), std::move(messages));
        QVERIFY(loadPageStack(QSize(900, 640)));
        settleFrames();
        QVERIFY(QMetaObject::invokeMethod(ui().root(), "pushWindow"));
        // The end shows from the first frame on.
        QVERIFY(messageList());
        QVERIFY2(qAbs(distanceToEnd()) < 1, qPrintable(QString::number(distanceToEnd())));
        settleFrames();
        QVERIFY(canAutoScroll());
        QTRY_VERIFY2(qAbs(distanceToEnd()) < 1, qPrintable(QString::number(distanceToEnd())));
        const int count = messageList()->property("count").toInt();
        QCOMPARE(shownText(viewAt(count - 1)), QStringLiteral("The newest answer"));
    }

    // A window that is switched away from while its answer streams shows the whole answer when it comes back; the
    // same answer read back from the box after a restart is laid out exactly as the streamed one.
    void switchedMidStreamAndReopened()
    {
        ConfigTexts texts;
        const auto config = makeConfig(texts);
        auto first = std::make_unique<GPTSingleAIController>(config);
        first->send(QStringLiteral("Explain"));
        const auto reply = first->addAssistantPlaceholder();
        makeWindow(ConfigTexts{}, {}, Conversation{user("Other window")});
        auto other = std::move(m_window);
        m_window = std::make_unique<ChatWindow>(std::move(first));
        auto *streaming = static_cast<GPTSingleAIController *>(m_window->aiController());
        QVERIFY(showWindow());
        QString text;
        auto stream = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                const QString piece = i % 10 == 9 ? QStringLiteral("\n\n```cpp\nint x%1;\n```\n\n").arg(i)
                                                  : QStringLiteral("word%1 ").arg(i);
                QVERIFY(streaming->appendStreamDelta(reply, piece));
                text += piece;
            }
        };
        stream(0, 200);
        settleFrames();
        page()->setProperty("chatWindow", QVariant::fromValue<QObject *>(other.get()));
        stream(200, 900);
        settleFrames();
        page()->setProperty("chatWindow", QVariant::fromValue<QObject *>(m_window.get()));
        stream(900, 1200);
        settleFrames();
        auto *feed = page()->property("feed").value<ChatFeedModel *>();
        QVERIFY(feed->rowCount() > 10); // long: a row per block
        const QStringList streamedRows = describeLayouts(*feed);
        auto *streamedDocument =
            feed->index(feed->rowCount() - 1).data(ChatFeedModel::DocumentRole).value<MarkdownBlockModel *>();
        QCOMPARE(blocksOf(*streamedDocument), blocksOf(MarkdownParser::parse(text)));
        QVERIFY(!ui().screenshot(QStringLiteral("chatwindow_long_answer")).isEmpty());

        // A restart: a new controller of the same configuration reads the conversation back from the box.
        m_window.reset();
        auto reopened = std::make_unique<GPTSingleAIController>(config);
        QCOMPARE(reopened->conversation().size(), 2);
        QCOMPARE(reopened->conversation().at(1).content(), text);
        ChatFeedModel fresh;
        fresh.setController(reopened.get());
        QCOMPARE(describeLayouts(fresh), streamedRows);
        auto *reopenedDocument =
            fresh.index(fresh.rowCount() - 1).data(ChatFeedModel::DocumentRole).value<MarkdownBlockModel *>();
        QCOMPARE(blocksOf(*reopenedDocument), blocksOf(*streamedDocument));
        other.reset();
    }

    // After a restart the archived conversations come back as their stored text. The window lays their rows out
    // from it and reads a conversation when a row of it is shown (or to lay out a long answer of it); what it shows
    // then is what it showed before the restart.
    void restoredHistoryIsReadWhenShown()
    {
        const auto config = makeConfig({});
        const QString longAnswer = QStringLiteral("A paragraph of a long answer, \"quoted\" 🌍.\n\n").repeated(200);
        QVERIFY(longAnswer.size() > ChatFeedModel::kSliceThreshold);
        constexpr int kConversations = 12;
        constexpr int kLong = 5;
        std::vector<Conversation> history;
        for (int c = 0; c < kConversations; ++c) {
            Conversation conversation{user(QStringLiteral("Question of conversation %1").arg(c)),
                                      assistant(QStringLiteral("Answer of conversation %1").arg(c))};
            if (c == 3) {
                conversation.insert(conversation.begin(), ChatMessage::userChat(QStringLiteral("You translate."), true));
                conversation.push_back(ChatMessage::failed(user(QStringLiteral("lost")), QStringLiteral("Network Error.")));
            }
            if (c == kLong)
                conversation.push_back(assistant(longAnswer));
            for (int i = 0; i < 16; ++i)
                conversation.push_back(i % 2 ? assistant(QStringLiteral("More %1").arg(i)) : user(QStringLiteral("Ask %1").arg(i)));
            history.push_back(std::move(conversation));
        }
        QStringList layouts;
        QStringList rows;
        {
            GPTSingleAIController first(config);
            first.history()->resetTo(history);
            first.messageList().resetTo(Conversation{user(QStringLiteral("Now")), assistant(QStringLiteral("Here"))});
            ChatFeedModel before;
            before.setController(&first);
            layouts = describeLayouts(before);
            rows = describeRows(before);
        }

        {
            GPTSingleAIController reopened(config);
            const HistoryListModel &restored = *reopened.history();
            QCOMPARE(restored.size(), kConversations);
            for (int c = 0; c < kConversations; ++c)
                QVERIFY(!restored.isRead(c));
            ChatFeedModel fresh;
            fresh.setController(&reopened);
            QCOMPARE(fresh.rowCount(), rows.size());
            for (int c = 0; c < kConversations; ++c)
                QCOMPARE(restored.isRead(c), c == kLong);
            // A row's roles read its conversation, and only that one.
            const int lastArchived = fresh.currentConversationStart() - 2;
            QCOMPARE(describeRow(fresh, lastArchived), rows[lastArchived]);
            for (int c = 0; c < kConversations; ++c)
                QCOMPARE(restored.isRead(c), c == kLong || c == kConversations - 1);
            QCOMPARE(describeLayouts(fresh), layouts);
            QCOMPARE(describeRows(fresh), rows);
        }

        // In the window, which opens at its end, most conversations are never shown; one of them is read once it is
        // scrolled to, and shows what it showed before.
        m_window = std::make_unique<ChatWindow>(std::make_unique<GPTSingleAIController>(config));
        const HistoryListModel &shown = *m_window->aiController()->history();
        QVERIFY(showWindow());
        QVERIFY(shown.isRead(kConversations - 1));
        std::vector<int> unread;
        for (int c = 0; c < kConversations; ++c) {
            if (!shown.isRead(c))
                unread.push_back(c);
        }
        QVERIFY2(unread.size() >= kConversations / 2, qPrintable(QString::number(unread.size())));
        const int conversation = unread[unread.size() / 2];
        const int row = int(rows.indexOf(QStringLiteral("user: Question of conversation %1").arg(conversation)));
        QVERIFY(row > 0);
        QMetaObject::invokeMethod(messageList(), "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 1 /* Beginning */));
        settleFrames();
        QVERIFY(shown.isRead(conversation));
        QCOMPARE(shownText(viewAt(row)), QStringLiteral("Question of conversation %1").arg(conversation));
        QCOMPARE(shownText(viewAt(row + 1)), QStringLiteral("Answer of conversation %1").arg(conversation));
    }

    // A double click on a user's bubble (its text or its padding) appends its text to the input and focuses it; on
    // an answer it selects a word and leaves the input alone.
    void doubleClicksOnBubbles()
    {
        GPTSingleAIController *controller =
            makeWindow({}, {}, Conversation{user(QStringLiteral("ab")), assistant(QStringLiteral("cd efgh"))});
        QVERIFY(showWindow());
        QQuickItem *input = ui().findItem(QStringLiteral("chatInputBox"));
        QVERIFY(QMetaObject::invokeMethod(input, "setInputText", Q_ARG(QVariant, QStringLiteral("x"))));
        controller->setInput(QStringLiteral("x"));

        QQuickItem *answerText = textsOf(viewAt(3)).value(0);
        QVERIFY(answerText);
        QTest::mouseDClick(ui().window(), Qt::LeftButton, {}, pointAt(answerText, 5));
        QTRY_COMPARE(answerText->property("selectedText").toString(), QStringLiteral("efgh"));
        QCOMPARE(input->property("text").toString(), QStringLiteral("x"));
        QCOMPARE(controller->input(), QStringLiteral("x"));
        QVERIFY(!input->property("inputFocused").toBool());

        QQuickItem *question = viewAt(2);
        QTest::mouseDClick(ui().window(), Qt::LeftButton, {}, pointAt(textsOf(question).value(0), 1));
        QTRY_COMPARE(input->property("text").toString(), QStringLiteral("xab"));
        QCOMPARE(controller->input(), QStringLiteral("xab"));
        QTRY_VERIFY(input->property("inputFocused").toBool());
        QCOMPARE(answerText->property("selectedText").toString(), QString());

        // The bubble's padding, beside the text.
        auto *painter = question->findChild<QQuickItem *>(QStringLiteral("bubblePainter"));
        QVERIFY(painter);
        QTest::mouseDClick(ui().window(), Qt::LeftButton, {}, painter->mapToScene(QPointF(3, 3)).toPoint());
        QTRY_COMPARE(input->property("text").toString(), QStringLiteral("xabab"));

        // A click on the list takes the focus away from the input.
        ui().click(messageList(), QPointF(messageList()->width() / 2, 4));
        QTRY_VERIFY(!input->property("inputFocused").toBool());
    }

    // Dragging across blocks and messages selects what lies between; Ctrl+C and the context menu's "Copy" put it on
    // the clipboard as a reader sees it; Ctrl+A and "Select All" take the whole message.
    void selectingAndCopying()
    {
        const QString answer = QStringLiteral("First paragraph here.\n\n```\nline one\nline two\n```\n\n"
                                              "Last words of it.");
        makeWindow({}, {}, Conversation{user(QStringLiteral("Question one")), assistant(answer)});
        QVERIFY(showWindow());
        const QList<QQuickItem *> questionTexts = textsOf(viewAt(2));
        const QList<QQuickItem *> answerTexts = textsOf(viewAt(3));
        QCOMPARE(questionTexts.size(), 1);
        QCOMPARE(answerTexts.size(), 3);

        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        ui().drag(pointAt(questionTexts[0], 9), pointAt(answerTexts[2], 4));
        QCOMPARE(questionTexts[0]->property("selectedText").toString(), QStringLiteral("one"));
        QCOMPARE(answerTexts[0]->property("selectedText").toString(), QStringLiteral("First paragraph here."));
        QCOMPARE(answerTexts[2]->property("selectedText").toString(), QStringLiteral("Last"));
        QVERIFY(messageList()->hasActiveFocus());
        QTest::keySequence(ui().window(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("one\n\nFirst paragraph here.\n\nline one\nline two\n\nLast"));

        // Backwards, from inside the code to inside the first paragraph.
        ui().drag(pointAt(answerTexts[1], 6), pointAt(answerTexts[0], 6));
        QTest::keySequence(ui().window(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("paragraph here.\n\nline o"));

        // Ctrl+A: the whole answer the selection began in.
        QTest::keySequence(ui().window(), QKeySequence::SelectAll);
        QTest::keySequence(ui().window(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("First paragraph here.\n\nline one\nline two\n\nLast words of it."));
        QCOMPARE(questionTexts[0]->property("selectedText").toString(), QString());

        // Escape drops the selection; Copy then leaves the clipboard alone.
        QTest::keyClick(ui().window(), Qt::Key_Escape);
        QCOMPARE(answerTexts[0]->property("selectedText").toString(), QString());
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        QTest::keySequence(ui().window(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));

        // The context menu on the question: "Copy" is off without a selection, "Select All" takes the question.
        QTest::mouseClick(ui().window(), Qt::RightButton, {}, pointAt(questionTexts[0], 2));
        QQuickItem *copyItem = nullptr;
        QTRY_VERIFY((copyItem = ui().findShownItem(QStringLiteral("chatMessageMenuCopy"))));
        QVERIFY(!copyItem->isEnabled());
        ui().click(ui().findShownItem(QStringLiteral("chatMessageMenuSelectAll")));
        QTRY_VERIFY(!ui().findShownItem(QStringLiteral("chatMessageMenuCopy")));
        QCOMPARE(questionTexts[0]->property("selectedText").toString(), QStringLiteral("Question one"));
        QTest::mouseClick(ui().window(), Qt::RightButton, {}, pointAt(answerTexts[0], 2));
        QTRY_VERIFY((copyItem = ui().findShownItem(QStringLiteral("chatMessageMenuCopy"))));
        QVERIFY(copyItem->isEnabled());
        ui().click(copyItem);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Question one"));
        ui().screenshot(QStringLiteral("chatwindow-selection"));
    }

    // A long answer is shown a row per block: a selection spans its rows, rows made while scrolling show their part
    // of it, and the copy is the whole answer.
    void selectionSpansTheRowsOfALongAnswer()
    {
        QStringList paragraphs;
        for (int i = 0; i < 100; ++i)
            paragraphs << QStringLiteral("Paragraph %1 says something long enough to wrap around a line or so.").arg(i);
        const QString answer = paragraphs.join(QStringLiteral("\n\n"));
        makeWindow({}, {}, Conversation{user(QStringLiteral("Tell")), assistant(answer)});
        QVERIFY(showWindow());
        QVERIFY(messageList()->property("count").toInt() > 100);

        // Across two rows at the end.
        const int last = messageList()->property("count").toInt() - 1;
        QQuickItem *lastText = textsOf(viewAt(last)).value(0);
        QQuickItem *beforeText = textsOf(viewAt(last - 1)).value(0);
        QVERIFY(lastText && beforeText);
        ui().drag(pointAt(beforeText, 10), pointAt(lastText, 12));
        QTest::keySequence(ui().window(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 paragraphs[98].mid(10) + QStringLiteral("\n\n") + paragraphs[99].left(12));

        QTest::keySequence(ui().window(), QKeySequence::SelectAll);
        QTest::keySequence(ui().window(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), answer);
        // Rows made (or reused) on the way up show the selection.
        QTest::keyClick(ui().window(), Qt::Key_Home, Qt::ControlModifier);
        settleFrames();
        QQuickItem *firstText = textsOf(viewAt(3)).value(0);
        QVERIFY(firstText);
        QCOMPARE(firstText->property("selectedText").toString(), paragraphs[0]);
    }

    // An answer that grows long while it is shown keeps the row it began in, which goes on showing the blocks it had
    // then (of a code block that grows: its pieces but the last); what comes after gets rows of its own, and a
    // selection runs across both.
    void answerGrowingLongKeepsItsRow_data()
    {
        QTest::addColumn<bool>("code");
        QTest::newRow("paragraphs") << false;
        QTest::newRow("a code block") << true;
    }

    void answerGrowingLongKeepsItsRow()
    {
        QFETCH(bool, code);
        GPTSingleAIController *controller = makeWindow(ConfigTexts{}, {}, Conversation{user("Hi")});
        const auto reply = controller->addAssistantPlaceholder();
        QVERIFY(showWindow());
        const int answerRow = messageList()->property("count").toInt() - 1;
        // Paragraphs, or the lines of one code block after a line of prose.
        QStringList units;
        QString text = code ? QStringLiteral("Here it is:\n\n```cpp\n") : QString();
        QVERIFY(text.isEmpty() || controller->appendStreamDelta(reply, text));
        const auto growTo = [&](qsizetype size) {
            while (text.size() < size) {
                const QString unit = code ? QStringLiteral("int value%1 = %1; // line").arg(units.size())
                                          : QStringLiteral("Paragraph %1 of the answer.").arg(units.size());
                const QString piece = code ? unit + QStringLiteral("\n")
                                           : (units.isEmpty() ? QString() : QStringLiteral("\n\n")) + unit;
                units << unit;
                QVERIFY(controller->appendStreamDelta(reply, piece));
                text += piece;
                if (units.size() % 5 == 0)
                    settleFrames();
            }
            settleFrames();
        };
        growTo(ChatFeedModel::kSliceThreshold - 200);
        const QPointer<QQuickItem> firstRow = delegateAt(answerRow);
        QVERIFY(firstRow);
        QCOMPARE(messageList()->property("count").toInt(), answerRow + 1);

        growTo(ChatFeedModel::kSliceThreshold + 300);
        auto *feed = page()->property("feed").value<ChatFeedModel *>();
        const int blocks = feed->index(answerRow).data(ChatFeedModel::BlockLimitRole).toInt();
        const int pieces = feed->index(answerRow).data(ChatFeedModel::PieceLimitRole).toInt();
        // The text items of the first row, and the units they show.
        int keptTexts = blocks;
        qsizetype keptUnits = blocks;
        if (code) {
            QCOMPARE(blocks, 2);
            QVERIFY(pieces > 0);
            keptTexts = 1 + pieces;
            keptUnits = pieces * MarkdownBlockModel::kCodePieceLines;
        } else {
            QCOMPARE(pieces, -1);
        }
        QVERIFY(keptUnits > 0 && keptUnits < units.size());
        QVERIFY(feed->rowCount() > answerRow + 1);
        QCOMPARE(delegateAt(answerRow), firstRow.data());
        QTRY_VERIFY(qAbs(distanceToEnd()) < 1);
        QCOMPARE(textsOf(viewAt(answerRow)).size(), keptTexts);
        QQuickItem *next = delegateAt(answerRow + 1);
        QVERIFY(next);
        QCOMPARE(next->y(), firstRow->y() + firstRow->height());
        QVERIFY(!ui().screenshot(code ? QStringLiteral("chatwindow_code_grown_long")
                                      : QStringLiteral("chatwindow_answer_grown_long")).isEmpty());

        // From the last unit of the first row into the next row (both in view).
        scrollTo(contentY() - 300);
        settleFrames();
        QQuickItem *lastKept = textsOf(viewAt(answerRow)).value(keptTexts - 1);
        QQuickItem *after = textsOf(viewAt(answerRow + 1)).value(0);
        QVERIFY(lastKept && after);
        const QString lastKeptText = code ? units.mid(keptUnits - MarkdownBlockModel::kCodePieceLines,
                                                      MarkdownBlockModel::kCodePieceLines).join(QLatin1Char('\n'))
                                          : units[keptUnits - 1];
        const int start = int(lastKeptText.lastIndexOf(units[keptUnits - 1])) + 4;
        ui().drag(pointAt(lastKept, start), pointAt(after, 9));
        QTest::keySequence(ui().window(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 lastKeptText.mid(start) + (code ? QStringLiteral("\n") : QStringLiteral("\n\n"))
                     + units[keptUnits].left(9));
    }

    // An answer that jumps far past that length between two frames keeps in its first row only what the row showed:
    // the rest, however much came at once, gets rows of its own.
    void answerJumpingLongKeepsOnlyWhatItShowed_data() { answerGrowingLongKeepsItsRow_data(); }

    void answerJumpingLongKeepsOnlyWhatItShowed()
    {
        QFETCH(bool, code);
        GPTSingleAIController *controller = makeWindow(ConfigTexts{}, {}, Conversation{user("Hi")});
        const auto reply = controller->addAssistantPlaceholder();
        QVERIFY(showWindow());
        const int answerRow = messageList()->property("count").toInt() - 1;
        const auto unitsUpTo = [code](qsizetype size, int &next) {
            QString text;
            while (text.size() < size) {
                text += code ? QStringLiteral("int value%1 = %1; // line\n").arg(next)
                             : QStringLiteral("Paragraph %1 of the answer.\n\n").arg(next);
                ++next;
            }
            return text;
        };
        int next = 0;
        QVERIFY(controller->appendStreamDelta(reply, (code ? QStringLiteral("Here it is:\n\n```cpp\n") : QString())
                                                         + unitsUpTo(ChatFeedModel::kSliceThreshold - 500, next)));
        settleFrames();
        auto *feed = page()->property("feed").value<ChatFeedModel *>();
        auto *document = feed->index(answerRow).data(ChatFeedModel::DocumentRole).value<MarkdownBlockModel *>();
        QVERIFY(document);
        const int shownBlocks = document->count();
        const int shownPieces = code ? document->codePieceCount(1) : 0;
        QVERIFY(shownBlocks > 1);

        // Eight times as much in one piece, before the next frame.
        QVERIFY(controller->appendStreamDelta(reply, unitsUpTo(8 * ChatFeedModel::kSliceThreshold, next)));
        settleFrames();
        const int blocks = feed->index(answerRow).data(ChatFeedModel::BlockLimitRole).toInt();
        const int pieces = feed->index(answerRow).data(ChatFeedModel::PieceLimitRole).toInt();
        if (code) {
            QVERIFY2(blocks <= 2 && pieces < shownPieces, qPrintable(QStringLiteral("%1 %2 of %3").arg(blocks).arg(pieces).arg(shownPieces)));
            QVERIFY(feed->rowCount() - answerRow > document->codePieceCount(1) / 2);
        } else {
            QVERIFY2(blocks <= shownBlocks, qPrintable(QStringLiteral("%1 of %2").arg(blocks).arg(shownBlocks)));
            QVERIFY(feed->rowCount() - answerRow > document->count() / 2);
        }
        QTRY_VERIFY(qAbs(distanceToEnd()) < 1);
    }

    // The rows of an answer that grows long before its next frame are cut the same way whether or not a view read its
    // document in between (a row made in that frame): the first row keeps only what was laid out, which is nothing.
    void answerRowsDoNotDependOnWhenItsViewIsMade_data()
    {
        QTest::addColumn<bool>("readBetween");
        QTest::newRow("no view in between") << false;
        QTest::newRow("a view made in between") << true;
    }

    void answerRowsDoNotDependOnWhenItsViewIsMade()
    {
        QFETCH(bool, readBetween);
        GPTSingleAIController *controller = makeWindow(ConfigTexts{}, {}, Conversation{user("Hi")});
        QVERIFY(showWindow());
        auto *feed = page()->property("feed").value<ChatFeedModel *>();
        const auto reply = controller->addAssistantPlaceholder();
        const int answerRow = feed->rowCount() - 1;
        QString text;
        for (int i = 0; text.size() < 8 * ChatFeedModel::kSliceThreshold; ++i)
            text += QStringLiteral("Paragraph %1 of the answer.\n\n").arg(i);
        QVERIFY(controller->appendStreamDelta(reply, text));
        if (readBetween)
            QVERIFY(feed->index(answerRow).data(ChatFeedModel::DocumentRole).value<MarkdownBlockModel *>());
        settleFrames();
        auto *document = feed->index(answerRow).data(ChatFeedModel::DocumentRole).value<MarkdownBlockModel *>();
        QVERIFY(document);
        QCOMPARE(feed->index(answerRow).data(ChatFeedModel::BlockLimitRole).toInt(), -1);
        QCOMPARE(feed->rowCount() - answerRow, document->count());
        QTRY_VERIFY(qAbs(distanceToEnd()) < 1);
    }

    // A long answer, a row per block, at a narrow and a wide window: every kind of block shows in its row (headings
    // in their size, a quote in its colour beside its bar, a table wider than a narrow bubble scrolling sideways, code
    // in its frame, a rule), each row right under the one before, the rows drawing one bubble from top to bottom.
    void longAnswerRowsShowEveryKind_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("narrow") << QSize(420, 700);
        QTest::newRow("wide") << QSize(1600, 1000);
    }

    void longAnswerRowsShowEveryKind()
    {
        QFETCH(QSize, size);
        QString answer;
        for (int i = 0; answer.size() <= ChatFeedModel::kSliceThreshold; ++i) {
            answer += QStringLiteral(
                          "## Section %1\n\nA paragraph of section %1 that runs long enough to wrap over a few lines "
                          "of the bubble, with **bold**, *italic*, `code` and a [link](https://example.com/%1).\n\n"
                          "> A quote of section %1.\n\n- first point\n- second point\n\n"
                          "| column | a wider column with a long heading | number | another long column heading |\n"
                          "|---|---|--:|---|\n| row %1 | some cell text | %1 | more cell text in the table |\n\n"
                          "```cpp\nint section%1 = %1;\n```\n\n---\n\n")
                          .arg(i);
        }
        makeWindow(ConfigTexts{}, {}, Conversation{user("Show everything"), assistant(answer)});
        QVERIFY(showWindow(size));
        auto *feed = page()->property("feed").value<ChatFeedModel *>();
        const int firstRow = 3; // the tips card, the separator, the question
        const int rows = feed->rowCount();
        QVERIFY(rows - firstRow > 20);
        QCOMPARE(feed->index(firstRow).data(ChatFeedModel::PartRole).toString(), QStringLiteral("top"));
        QCOMPARE(feed->index(rows - 1).data(ChatFeedModel::PartRole).toString(), QStringLiteral("bottom"));

        // The first rows of the second section, from its heading to its rule.
        int heading = firstRow + 1;
        while (feed->index(heading).data(ChatFeedModel::BlockKindRole).toString() != QLatin1String("heading"))
            ++heading;
        QMetaObject::invokeMethod(messageList(), "positionViewAtIndex", Q_ARG(int, heading),
                                  Q_ARG(int, 1)); // ListView.Beginning
        settleFrames();
        for (int row = heading; row < heading + 7; ++row) {
            const QString kind = feed->index(row).data(ChatFeedModel::BlockKindRole).toString();
            const QString tag = QStringLiteral("row %1 (%2)").arg(row).arg(kind);
            QQuickItem *entry = delegateAt(row);
            QQuickItem *view = viewAt(row);
            QVERIFY2(entry && view && entry->height() > 0, qPrintable(tag));
            QQuickItem *next = delegateAt(row + 1);
            QVERIFY2(next && qAbs(next->y() - (entry->y() + entry->height())) < 0.5, qPrintable(tag));
            auto *painter = view->findChild<QQuickItem *>(QStringLiteral("bubblePainter"));
            QVERIFY2(painter && painter->property("part").toString() == QLatin1String("middle"), qPrintable(tag));
            const QList<QQuickItem *> texts = textsOf(view);
            if (kind == QLatin1String("rule")) {
                QVERIFY2(texts.isEmpty(), qPrintable(tag));
                continue;
            }
            QVERIFY2(!texts.isEmpty() && texts.first()->property("length").toInt() > 0, qPrintable(tag));
            const QFont font = texts.first()->property("font").value<QFont>();
            const QColor color = texts.first()->property("color").value<QColor>();
            if (kind == QLatin1String("heading")) {
                QCOMPARE(font.pixelSize(), 20);
                QVERIFY(font.bold());
            } else if (kind == QLatin1String("quote")) {
                QCOMPARE(color, QColor(QStringLiteral("#57606a")));
            } else if (kind == QLatin1String("code")) {
                QCOMPARE(texts.first()->objectName(), QStringLiteral("codeText"));
            } else {
                QCOMPARE(font.pixelSize(), 14);
                QCOMPARE(color, QColor(QStringLiteral("#262626")));
            }
            // Only a table wider than its bubble scrolls.
            std::function<int(QQuickItem *)> scrollBars = [&](QQuickItem *item) {
                int found = item->isVisible() && item->objectName() == QLatin1String("markdownTableScrollBar");
                for (QQuickItem *child : item->childItems())
                    found += scrollBars(child);
                return found;
            };
            QCOMPARE(scrollBars(view), kind == QLatin1String("table") && size.width() < 800 ? 1 : 0);
        }
        QVERIFY(!ui().screenshot(QStringLiteral("chatwindow_answer_kinds_") + QTest::currentDataTag()).isEmpty());
    }

    // Keys of the focused list: PgUp/PgDn, arrows, Ctrl+Home/Ctrl+End.
    void keysScrollTheList()
    {
        makeWindow({}, {}, longConversation(80));
        QVERIFY(showWindow());
        ui().click(messageList(), QPointF(messageList()->width() / 2, 30));
        QVERIFY(messageList()->hasActiveFocus());
        const qreal height = messageList()->height();
        const qreal end = contentY();

        QTest::keyClick(ui().window(), Qt::Key_PageUp);
        QVERIFY(qAbs(contentY() - (end - 0.9 * height)) < 1);
        QVERIFY(!canAutoScroll());
        QTest::keyClick(ui().window(), Qt::Key_Up);
        QVERIFY(qAbs(contentY() - (end - 0.9 * height - 40)) < 1);
        QTest::keyClick(ui().window(), Qt::Key_Down);
        QTest::keyClick(ui().window(), Qt::Key_PageDown);
        // Back at the end, also when the last rows were let go while scrolled up (the list then only estimates where
        // its end lies).
        QVERIFY2(qAbs(distanceToEnd()) < 1 && qAbs(contentY() - end) < 1,
                 qPrintable(QStringLiteral("at %1, the end was at %2, %3 from the end now")
                                .arg(contentY()).arg(end).arg(distanceToEnd())));
        QVERIFY(canAutoScroll());

        QTest::keyClick(ui().window(), Qt::Key_Home, Qt::ControlModifier);
        settleFrames();
        QVERIFY(delegateAt(0));
        QVERIFY(qAbs(delegateAt(0)->y() - contentY()) < 1);
        QVERIFY(!canAutoScroll());
        QTest::keyClick(ui().window(), Qt::Key_End, Qt::ControlModifier);
        settleFrames();
        QVERIFY(canAutoScroll());
        QVERIFY(qAbs(distanceToEnd()) < 1);
    }

    // Shrinking the window, scrolling up and widening it again keeps rows on screen.
    void resizingKeepsTheRowsShown()
    {
        makeWindow({}, {}, longConversation(200));
        QVERIFY(showWindow({1100, 720}));
        for (int round = 0; round < 3; ++round) {
            ui().window()->resize(400, 700);
            settleFrames();
            scrollTo(contentY() - 3000 - 500 * round);
            settleFrames();
            QVERIFY(!canAutoScroll());
            ui().window()->resize(1920, 1080);
            settleFrames();
            QVERIFY(!canAutoScroll());
            QVERIFY2(distanceToEnd() > 300, qPrintable(QString::number(distanceToEnd())));
            for (const qreal y : {2.0, messageList()->height() / 2, messageList()->height() - 2}) {
                QQuickItem *row = nullptr;
                QMetaObject::invokeMethod(messageList(), "itemAt", Q_RETURN_ARG(QQuickItem *, row),
                                          Q_ARG(qreal, messageList()->width() / 2), Q_ARG(qreal, contentY() + y));
                QVERIFY2(row && row->isVisible() && row->height() > 0,
                         qPrintable(QStringLiteral("round %1, y %2").arg(round).arg(y)));
            }
            ui().window()->resize(1100, 720);
            settleFrames();
        }
        ui().screenshot(QStringLiteral("chatwindow-after-resizes"));
    }

    // The header: the compact form with a back button and the centred emoji, title and description; the desktop
    // form with the large emoji at the left; the description from two characters on; the config button.
    void header_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("describe");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("describeShown");
        QTest::newRow("desktop, two characters") << int(Platform::Windows) << "Go" << false << true;
        QTest::newRow("desktop, one character") << int(Platform::Windows) << "G" << false << false;
        QTest::newRow("compact, two characters") << int(Platform::Linux) << "Go" << true << true;
        QTest::newRow("compact, one character") << int(Platform::Linux) << "G" << true << false;
    }

    void header()
    {
        QFETCH(int, platform);
        QFETCH(QString, describe);
        QFETCH(bool, compact);
        QFETCH(bool, describeShown);

        setCurrentPlatform(Platform(platform));
        ConfigTexts texts;
        texts.describe = describe;
        makeWindow(texts);
        // In a page stack, as the compact frame shows it.
        QVERIFY(loadPageStack(QSize(compact ? 420 : 900, 640)));
        QVERIFY(QMetaObject::invokeMethod(ui().root(), "pushWindow"));
        QTRY_VERIFY(ui().findShownItem(QStringLiteral("chatWindowHeader")));
        settleFrames();

        QQuickItem *header = ui().findShownItem(QStringLiteral("chatWindowHeader"));
        QQuickItem *back = ui().findItem(QStringLiteral("chatWindowBackButton"));
        QQuickItem *large = ui().findItem(QStringLiteral("chatWindowLargeEmoji"));
        QQuickItem *small = ui().findItem(QStringLiteral("chatWindowSmallEmoji"));
        QQuickItem *title = ui().findItem(QStringLiteral("chatWindowTitle"));
        QQuickItem *description = ui().findItem(QStringLiteral("chatWindowDescription"));
        QCOMPARE(QQmlProperty::read(header, QStringLiteral("color")).value<QColor>(), QColor(Qt::white));
        QCOMPARE(UiHarness::isShown(back), compact);
        QCOMPARE(UiHarness::isShown(large), !compact);
        QCOMPARE(UiHarness::isShown(small), compact);
        QCOMPARE(UiHarness::isShown(description), describeShown);
        QCOMPARE(title->property("text").toString(), QStringLiteral("Travel Guide"));
        QCOMPARE(title->property("font").value<QFont>().family().isEmpty(), false);
        QCOMPARE((compact ? small : large)->property("text").toString(), QStringLiteral("🧭"));
        QCOMPARE((compact ? small : large)->property("font").value<QFont>().family(), QStringLiteral("Noto Color Emoji"));
        // Drawn as pictures, so that a chat window needs no program and glyph texture for coloured text.
        QVERIFY(small->inherits("talvora::EmojiLabel") && large->inherits("talvora::EmojiLabel"));

        const qreal headerCentre = header->width() / 2;
        const QRectF titleRect = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
        if (compact) {
            // The emoji and the title as one centred group; the description centred too.
            const QRectF emojiRect = small->mapRectToScene(QRectF(0, 0, small->width(), small->height()));
            QVERIFY(qAbs((emojiRect.left() + titleRect.right()) / 2 - headerCentre) <= 2);
            if (describeShown) {
                const QRectF d = description->mapRectToScene(QRectF(0, 0, description->width(), description->height()));
                QVERIFY(qAbs(d.center().x() - headerCentre) <= 2);
                QCOMPARE(description->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
            }
        } else {
            // The large emoji at the left, the title right after it.
            const QRectF emojiRect = large->mapRectToScene(QRectF(0, 0, large->width(), large->height()));
            QVERIFY(emojiRect.left() < 30);
            QVERIFY(titleRect.left() >= emojiRect.right() && titleRect.left() < emojiRect.right() + 20);
        }
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(", ", "_").replace(' ', '_');
        QVERIFY(!ui().screenshot(QStringLiteral("chatwindow_header_") + tag).isEmpty());

        // The config button toggles the config panel.
        ui().click(ui().findItem(QStringLiteral("chatWindowConfigButton")));
        QTRY_VERIFY(m_windowController->panelOpen());

        // The back button pops the page.
        if (compact) {
            QObject *stack = ui().root();
            ui().click(back);
            QTRY_COMPARE(stack->property("depth").toInt(), 1);
        }
    }
};

QTEST_MAIN(TestChatWindow)
#include "test_chatwindow.moc"
