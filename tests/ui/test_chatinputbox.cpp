// The chat input box against the dev backend with a signed-in user and real controllers: Enter and Shift+Enter on
// desktop and compact layouts, the 1-second send lock, empty sends, "Cancel" before and during an answer and in a
// drawing window, "New Chat", "Panel" with its 200 ms delay and the skills slot, the stored keyboard height, taps on
// the field and the card, the toolbar's wrapping, and screenshots of the box.
#include "backendservices.h"

#include "appcoreservice.h"
#include "backend/parsehttpclient.h"
#include "chat/gptsingleaicontroller.h"
#include "chat/mjsingleaicontroller.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "maincontroller.h"
#include "openaiservice.h"
#include "platform.h"
#include "storage/storagebox.h"
#include "support/devcontrol.h"
#include "support/logcapture.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"
#include "time/timesource.h"
#include "windowcontroller.h"

#include <QClipboard>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QQmlProperty>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace talvora;
using namespace talvora::uitest;
using namespace std::chrono_literals;

namespace {

constexpr int kBackendTimeout = 20000;

// The box at the bottom of a plain page, bound to the controllers the test hands in.
const QByteArray kScene = R"(
import QtQuick
import Talvora.Common
import Talvora.Chat

Rectangle {
    id: scene
    property QtObject aiController
    property QtObject windowController
    property int sentCount: 0
    property int tapCount: 0
    color: Theme.page

    ChatInputBox {
        objectName: "box"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: implicitHeight
        aiController: scene.aiController
        windowController: scene.windowController
        onSent: scene.sentCount++
        onInputTapped: scene.tapCount++
    }
}
)";

Json providerKnobs(const Json &knobs) { return test::devControl(QStringLiteral("POST"), QStringLiteral("/provider"), knobs); }

int chatRequests()
{
    const Json counts = test::devControl(QStringLiteral("GET"), QStringLiteral("/provider/requests"))["counts"];
    return counts["provider"].value("chat", -1);
}

// The conversation as [role, content, msgState] rows.
QStringList rows(const BaseAIController &controller)
{
    QStringList out;
    const MessageListModel &messages = controller.conversation();
    for (int i = 0; i < messages.size(); ++i) {
        const ChatMessage &m = messages.at(i);
        QString row = m.role() + QLatin1Char(':') + m.content();
        if (m.contains(u"msgState"))
            row += QLatin1Char('|') + m.value(u"msgState") + QLatin1Char('|') + m.value(u"errMsg");
        out << row;
    }
    return out;
}


// Types `text` key by key into the window's focused item.
void typeKeys(QQuickWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

} // namespace

class TestChatInputBox : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BackendSession> m_session;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_boxes;
    std::shared_ptr<ManualTimeSource> m_time;
    Platform m_platform = Platform::Linux;
    WindowController *m_windows = nullptr;
    std::unique_ptr<LoadedQmlFiles> m_loaded;

    UiHarness &ui() { return m_session->ui; }
    OpenAIService &service() { return *ServiceLocator::instance().find<OpenAIService>(); }
    StorageBox &userBox() { return *ServiceLocator::instance().find<AppCoreService>()->userBox(); }

    // A fresh user signed in with the per-user services registered, and the window controller.
    bool signIn()
    {
        if (!m_session->services.signUpFreshUser(QStringLiteral("inputbox"), kBackendTimeout))
            return false;
        m_windows = WindowController::registerWindowController();
        return true;
    }

    // Opens a chat window for a configuration made from `row` and shows the box for its controller.
    BaseAIController *showBox(const Json &row = Json::object(), QSize size = {900, 500})
    {
        ConfigConversion converted = AIControllerConfig::fromJson(row);
        if (!converted)
            return nullptr;
        ChatWindow *window = m_windows->addChatWindow(converted.config);
        BaseAIController *controller = window->aiController();
        const QVariantMap properties{{QStringLiteral("aiController"), QVariant::fromValue<QObject *>(controller)},
                                     {QStringLiteral("windowController"), QVariant::fromValue<QObject *>(m_windows)}};
        if (m_loaded)
            ui().engine().removeUrlInterceptor(m_loaded.get());
        m_loaded = std::make_unique<LoadedQmlFiles>();
        ui().engine().addUrlInterceptor(m_loaded.get());
        if (!ui().loadData(kScene, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/")), properties, size)) {
            qWarning() << ui().errorString();
            return nullptr;
        }
        ui().settle(50);
        return controller;
    }

    QQuickItem *box() { return ui().findItem(QStringLiteral("box")); }
    QQuickItem *field() { return ui().findItem(QStringLiteral("chatInputField")); }
    QObject *support() { return ui().findObject(QStringLiteral("chatInputSupport")); }
    QString fieldText() { return field()->property("text").toString(); }
    int sentCount() { return ui().root()->property("sentCount").toInt(); }
    int tapCount() { return ui().root()->property("tapCount").toInt(); }
    int sendLogs() { return int(m_log->lines().filter(QRegularExpression(QStringLiteral("^send$"))).size()); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(ui().window(), key, modifiers);
    }
    bool waitIdle(int ms = 20000)
    {
        return QTest::qWaitFor([this] { return service().activeRequests() == 0; }, ms);
    }
    void shot(const QString &name)
    {
        ui().settle(150);
        QVERIFY(!ui().screenshot(QStringLiteral("chatinputbox_") + name).isEmpty());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_boxes = std::make_unique<QTemporaryDir>();
        qputenv("TALVORA_BOX_DIR", m_boxes->filePath(QStringLiteral("boxes")).toUtf8());
    }

    void init()
    {
        m_platform = currentPlatform();
        setCurrentPlatform(Platform::Windows);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(test::resetDevKnobs());
        m_time = std::make_shared<ManualTimeSource>();
        setTimeSource(m_time);
        m_session = std::make_unique<BackendSession>();
        QVERIFY2(m_session->services.configured, "start the dev backend and load its backend.env");
        QVERIFY(signIn());
        m_log = std::make_unique<test::LogCapture>();
    }

    void cleanup()
    {
        if (ServiceLocator::instance().tryFind<OpenAIService>())
            waitIdle(5000);
        m_log.reset();
        const QStringList warnings = m_session->ui.closeAndTakeWarnings();
        m_session.reset();
        m_loaded.reset();
        m_windows = nullptr;
        setTimeSource(nullptr);
        m_time.reset();
        test::resetDevKnobs();
        setCurrentPlatform(m_platform);
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }

    // Enter with and without Shift (and other modifiers), main and numpad Enter, on both layouts.
    void enterKeys_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");  // the field afterwards
        QTest::addColumn<bool>("sends");

        const int win = int(Platform::Windows);
        const int lin = int(Platform::Linux);
        const int ret = Qt::Key_Return;
        const int pad = Qt::Key_Enter;
        const int shift = Qt::ShiftModifier;
        const int keypad = Qt::KeypadModifier;
        QTest::newRow("desktop Enter sends") << win << ret << 0 << "" << true;
        QTest::newRow("desktop numpad Enter sends") << win << pad << keypad << "" << true;
        QTest::newRow("desktop Ctrl+Enter sends") << win << ret << int(Qt::ControlModifier) << "" << true;
        QTest::newRow("desktop Shift+Enter breaks") << win << ret << shift << "Hello\n" << false;
        QTest::newRow("desktop Shift+numpad Enter breaks") << win << pad << (shift | keypad) << "Hello\n" << false;
        QTest::newRow("desktop Shift+Ctrl+Enter breaks")
            << win << ret << (shift | int(Qt::ControlModifier)) << "Hello\n" << false;
        QTest::newRow("compact Enter breaks") << lin << ret << 0 << "Hello\n" << false;
        QTest::newRow("compact numpad Enter breaks") << lin << pad << keypad << "Hello\n" << false;
        QTest::newRow("compact Shift+Enter breaks") << lin << ret << shift << "Hello\n" << false;
    }

    void enterKeys()
    {
        QFETCH(int, platform);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(bool, sends);
        setCurrentPlatform(Platform(platform));
        QVERIFY(!providerKnobs(Json{{"pieces", 2}, {"chunkDelayMs", 1}}).is_null());
        BaseAIController *controller = showBox();
        QVERIFY(controller);

        ui().typeText(field(), QStringLiteral("Hello"));
        QCOMPARE(controller->input(), QStringLiteral("Hello"));
        press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        QCOMPARE(fieldText(), text);
        QCOMPARE(controller->input(), text);
        QVERIFY(field()->hasActiveFocus());
        QCOMPARE(sentCount(), sends ? 1 : 0);
        QCOMPARE(sendLogs(), sends ? 1 : 0);
        if (sends) {
            QCOMPARE(rows(*controller).value(0), QStringLiteral("user:Hello"));
            QVERIFY(box()->property("isSending").toBool());
            QVERIFY(waitIdle());
            QCOMPARE(controller->conversation().size(), 2);
        } else {
            QCOMPARE(field()->property("cursorPosition").toInt(), text.size());
            QVERIFY(controller->conversation().isEmpty());
        }
    }

    // Shift+Enter puts the line break at the selection's base end (where the selection was started), keeps the
    // selected text and leaves the cursor right after the break; without a selection it appends.
    void shiftEnterAtTheBase_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("anchor");   // -1: the text is set by the program (no selection)
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("after");

        QTest::newRow("forward selection") << "Hello world" << 2 << 7 << int(Qt::Key_Return) << "He\nllo world" << 3;
        QTest::newRow("backward selection") << "Hello world" << 7 << 2 << int(Qt::Key_Return) << "Hello w\norld" << 8;
        QTest::newRow("backward selection, numpad")
            << "Hello world" << 7 << 2 << int(Qt::Key_Enter) << "Hello w\norld" << 8;
        QTest::newRow("collapsed cursor") << "Hello world" << 5 << 5 << int(Qt::Key_Return) << "Hello\n world" << 6;
        QTest::newRow("after an emoji, UTF-16 offsets")
            << QStringLiteral("a😀b😀c") << 3 << 5 << int(Qt::Key_Return) << QStringLiteral("a😀\nb😀c") << 4;
        QTest::newRow("text set by the program") << "Set by program" << -1 << -1 << int(Qt::Key_Return)
                                                 << "Set by program\n" << 15;
    }

    void shiftEnterAtTheBase()
    {
        QFETCH(QString, start);
        QFETCH(int, anchor);
        QFETCH(int, cursor);
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, after);
        BaseAIController *controller = showBox();
        QVERIFY(controller);
        ui().typeText(field(), QStringLiteral("x"));
        QVERIFY(QMetaObject::invokeMethod(box(), "setInputText", Q_ARG(QVariant, start)));
        if (anchor >= 0)
            QVERIFY(QMetaObject::invokeMethod(field(), "select", Q_ARG(int, anchor), Q_ARG(int, cursor)));

        press(Qt::Key(key), key == Qt::Key_Enter ? Qt::ShiftModifier | Qt::KeypadModifier : Qt::ShiftModifier);

        QCOMPARE(fieldText(), text);
        QCOMPARE(controller->input(), text);
        QCOMPARE(field()->property("cursorPosition").toInt(), after);
        QCOMPARE(field()->property("selectedText").toString(), QString());
        // The selected characters are all still there.
        QCOMPARE(QString(text).remove(QLatin1Char('\n')), QString(start).remove(QLatin1Char('\n')));
        QCOMPARE(sentCount(), 0);
        QVERIFY(controller->conversation().isEmpty());
    }

    // A selection made with the keyboard (Shift+Left from the end): the base is where it started, the end.
    void shiftEnterAfterKeyboardSelection()
    {
        BaseAIController *controller = showBox();
        QVERIFY(controller);
        ui().typeText(field(), QStringLiteral("abcdef"));
        press(Qt::Key_Left);
        press(Qt::Key_Left, Qt::ShiftModifier);
        press(Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(field()->property("selectedText").toString(), QStringLiteral("de"));
        press(Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(fieldText(), QStringLiteral("abcde\nf"));
        QCOMPARE(field()->property("cursorPosition").toInt(), 6);
        QCOMPARE(controller->input(), QStringLiteral("abcde\nf"));
    }

    // A send locks the box for 1 second of the time source: a second Enter or tap is ignored and its text stays.
    void secondSendWithinASecondIsIgnored()
    {
        QVERIFY(!providerKnobs(Json{{"pieces", 2}, {"chunkDelayMs", 1}}).is_null());
        BaseAIController *controller = showBox();
        QVERIFY(controller);
        ui().typeText(field(), QStringLiteral("first"));
        press(Qt::Key_Return);
        QCOMPARE(sentCount(), 1);
        QTRY_VERIFY(UiHarness::isShown(ui().findItem(QStringLiteral("sendSpinner"))));
        QVERIFY(!UiHarness::isShown(ui().findItem(QStringLiteral("sendButton"))));
        shot(QStringLiteral("desktop_sending"));

        ui().typeText(field(), QStringLiteral("second"));
        press(Qt::Key_Return);
        m_time->advance(999ms);
        QVERIFY(box()->property("isSending").toBool());
        press(Qt::Key_Return);
        QCOMPARE(fieldText(), QStringLiteral("second"));
        QCOMPARE(controller->input(), QStringLiteral("second"));
        QCOMPARE(sentCount(), 1);
        QCOMPARE(sendLogs(), 1);

        m_time->advance(1ms);
        QVERIFY(!box()->property("isSending").toBool());
        QTRY_VERIFY(UiHarness::isShown(ui().findItem(QStringLiteral("sendButton"))));
        QVERIFY(waitIdle());
        press(Qt::Key_Return);
        QCOMPARE(sentCount(), 2);
        QCOMPARE(fieldText(), QString());
        QVERIFY(waitIdle());
        const QStringList conversation = rows(*controller);
        QCOMPARE(conversation.size(), 4);
        QCOMPARE(conversation.at(0), QStringLiteral("user:first"));
        QCOMPARE(conversation.at(2), QStringLiteral("user:second"));
        QCOMPARE(chatRequests(), 2);
    }

    // Enter and the send button on an empty field do nothing, the button stays; the next real send works at once.
    // Blanks are sent as they are. The button is white (invisible) while the input is "".
    void emptySendDoesNothing()
    {
        QVERIFY(!providerKnobs(Json{{"pieces", 2}, {"chunkDelayMs", 1}}).is_null());
        BaseAIController *controller = showBox();
        QVERIFY(controller);
        QQuickItem *button = ui().findItem(QStringLiteral("sendButton"));
        QObject *icon = ui().findObject(QStringLiteral("sendIcon"));
        QCOMPARE(icon->property("startColor").value<QColor>(), QColor(Qt::white));
        QCOMPARE(icon->property("endColor").value<QColor>(), QColor(Qt::white));
        QCOMPARE(icon->property("rotation").toDouble(), -0.7 * 180 / M_PI);
        shot(QStringLiteral("desktop_empty"));

        field()->forceActiveFocus();
        press(Qt::Key_Return);
        ui().click(button);
        QCOMPARE(sentCount(), 0);
        QCOMPARE(sendLogs(), 0);
        QVERIFY(!box()->property("isSending").toBool());
        QVERIFY(UiHarness::isShown(button));
        QVERIFY(controller->conversation().isEmpty());

        ui().typeText(field(), QStringLiteral("   "));
        QCOMPARE(icon->property("startColor").value<QColor>(), QColor(0x21, 0x94, 0xFF));
        QCOMPARE(icon->property("endColor").value<QColor>(), QColor(0x94, 0x62, 0xFF));
        ui().click(button);
        QCOMPARE(sentCount(), 1);
        QCOMPARE(sendLogs(), 1);
        QCOMPARE(rows(*controller).value(0), QStringLiteral("user:   "));
        QCOMPARE(controller->input(), QString());
        QCOMPARE(icon->property("startColor").value<QColor>(), QColor(Qt::white));
    }

    // On a compact layout only the send button sends.
    void compactSendsWithTheButton()
    {
        setCurrentPlatform(Platform::Linux);
        QVERIFY(!providerKnobs(Json{{"pieces", 2}, {"chunkDelayMs", 1}}).is_null());
        BaseAIController *controller = showBox(Json::object(), QSize(420, 400));
        QVERIFY(controller);
        shot(QStringLiteral("compact_empty"));
        ui().typeText(field(), QStringLiteral("Line one"));
        press(Qt::Key_Return);
        ui().typeText(field(), QStringLiteral("Line two"));
        shot(QStringLiteral("compact_text"));
        QCOMPARE(sentCount(), 0);
        ui().click(ui().findItem(QStringLiteral("sendButton")));
        QCOMPARE(sentCount(), 1);
        QCOMPARE(rows(*controller).value(0), QStringLiteral("user:Line one\nLine two"));
        QCOMPARE(fieldText(), QString());
    }

    // The field shows at least 1 line on compact layouts and 3 on desktop layouts, at most 5, then scrolls.
    void fieldHeight_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("minLines");
        QTest::newRow("desktop") << int(Platform::Windows) << 3;
        QTest::newRow("compact") << int(Platform::Linux) << 1;
    }

    void fieldHeight()
    {
        QFETCH(int, platform);
        QFETCH(int, minLines);
        setCurrentPlatform(Platform(platform));
        QVERIFY(showBox());
        QQuickItem *scroll = ui().findItem(QStringLiteral("inputScroll"));
        QList<qreal> heights{scroll->height()}; // heights[n]: with n lines of text
        ui().typeText(field(), QStringLiteral("1"));
        heights << scroll->height();
        for (int i = 2; i <= 8; ++i) {
            press(Qt::Key_Return, Qt::ShiftModifier);
            typeKeys(ui().window(), QString::number(i));
            QTRY_COMPARE(field()->property("lineCount").toInt(), i);
            ui().settle(20);
            heights << scroll->height();
        }
        for (int n = 1; n <= 8; ++n) {
            const QByteArray where = "lines: " + QByteArray::number(n);
            if (n <= minLines)
                QVERIFY2(heights[n] == heights[0], where);             // room for the minimum from the start
            else if (n <= 5)
                QVERIFY2(heights[n] > heights[n - 1], where);          // grows line by line
            else
                QVERIFY2(heights[n] == heights[5], where);             // then scrolls
        }
        QCOMPARE(heights[5], field()->property("contentHeight").toReal() * 5 / 8 + field()->property("topPadding").toReal()
                                 + field()->property("bottomPadding").toReal());
        QVERIFY(field()->height() > scroll->height());
        shot(QStringLiteral("eight_lines_") + QString::fromLatin1(QTest::currentDataTag()));
    }

    // "Cancel" before the answer has begun fails the exchange with "Network Error."; while the answer streams it
    // keeps the text so far.
    void cancel_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::newRow("before the answer") << false;
        QTest::newRow("while it streams") << true;
    }

    void cancel()
    {
        QFETCH(bool, streaming);
        const std::string answer = std::string(400, 'a');
        if (streaming)
            QVERIFY(!providerKnobs(Json{{"answer", answer}, {"pieces", 40}, {"chunkDelayMs", 100}}).is_null());
        else
            QVERIFY(!providerKnobs(Json{{"headerDelayMs", 3000}}).is_null());
        BaseAIController *controller = showBox();
        QVERIFY(controller);
        ui().typeText(field(), QStringLiteral("Question"));
        press(Qt::Key_Return);
        if (streaming)
            QTRY_VERIFY_WITH_TIMEOUT(controller->lastMessageContent().size() >= 20, 10000);
        else
            QTRY_COMPARE(chatRequests(), 1);

        ui().click(ui().findItem(QStringLiteral("cancelButton")));
        QVERIFY(waitIdle());
        const QStringList conversation = rows(*controller);
        if (streaming) {
            QCOMPARE(conversation.size(), 2);
            QCOMPARE(conversation.at(0), QStringLiteral("user:Question"));
            const QString kept = controller->lastMessageContent();
            QVERIFY(conversation.at(1).startsWith(QStringLiteral("assistant:")));
            QVERIFY2(kept.size() >= 20 && kept.size() < int(answer.size()), qPrintable(kept));
            QTest::qWait(400); // nothing more comes
            QCOMPARE(controller->lastMessageContent(), kept);
        } else {
            QCOMPARE(conversation, QStringList{QStringLiteral("user:Question|error|Network Error.")});
        }
    }

    // In a drawing window "Cancel" does nothing: a chat answer running elsewhere streams to its end.
    void cancelInADrawingWindowDoesNothing()
    {
        const std::string answer = std::string(120, 'b');
        QVERIFY(!providerKnobs(Json{{"answer", answer}, {"pieces", 12}, {"chunkDelayMs", 60}}).is_null());
        ConfigConversion chatConfig = AIControllerConfig::fromJson(Json::object());
        GPTSingleAIController chat(chatConfig.config);
        QVERIFY(showBox(Json{{"serviceType", "midJourney"}}));
        QVERIFY(qobject_cast<MJSingleAIController *>(box()->property("aiController").value<QObject *>()));

        chat.setInput(QStringLiteral("Elsewhere"));
        chat.send();
        QTRY_VERIFY_WITH_TIMEOUT(!chat.lastMessageContent().isEmpty(), 10000);
        ui().click(ui().findItem(QStringLiteral("cancelButton")));
        QVERIFY(waitIdle());
        QCOMPARE(chat.lastMessageContent(), QString::fromStdString(answer));
    }

    // "New Chat" moves the conversation into the history, an empty one too.
    void newChatArchives()
    {
        QVERIFY(!providerKnobs(Json{{"answer", "Answer"}, {"pieces", 2}, {"chunkDelayMs", 1}}).is_null());
        BaseAIController *controller = showBox();
        QVERIFY(controller);
        QQuickItem *newChat = ui().findItem(QStringLiteral("newChatButton"));
        QCOMPARE(controller->history()->rowCount(), 0);

        ui().click(newChat);
        QCOMPARE(controller->history()->rowCount(), 1);
        QCOMPARE(controller->history()->data(controller->history()->index(0), HistoryListModel::MessageCountRole)
                     .toInt(),
                 0);

        ui().typeText(field(), QStringLiteral("Keep me"));
        press(Qt::Key_Return);
        QVERIFY(waitIdle());
        ui().click(newChat);
        QCOMPARE(controller->history()->rowCount(), 2);
        QCOMPARE(controller->history()->data(controller->history()->index(1), HistoryListModel::MessageCountRole)
                     .toInt(),
                 2);
        QVERIFY(controller->conversation().isEmpty());
    }

    // "Panel" shows only with skills; it moves the focus, reports a tap and toggles the panel 200 ms later; on a
    // compact layout the skills slot then shows at the stored keyboard height (300 when none is stored).
    void panelButton_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("skills");
        QTest::newRow("no skills") << int(Platform::Windows) << 0;
        QTest::newRow("desktop") << int(Platform::Windows) << 1;
        QTest::newRow("compact") << int(Platform::Linux) << 2;
    }

    void panelButton()
    {
        QFETCH(int, platform);
        QFETCH(int, skills);
        setCurrentPlatform(Platform(platform));
        Json helper = Json::array();
        for (int i = 0; i < skills; ++i)
            helper.push_back(Json{{"keyword", "k" + std::to_string(i)}, {"title", "Skill"}});
        m_windows->setEditorOpen(true);
        QVERIFY(showBox(Json{{"helper", helper}}));
        QVERIFY(!m_windows->editorOpen()); // a new box closes the skills panel
        QQuickItem *panel = ui().findItem(QStringLiteral("panelButton"));
        QQuickItem *slot = ui().findItem(QStringLiteral("skillsSlot"));
        QCOMPARE(UiHarness::isShown(panel), skills > 0);
        QVERIFY(!UiHarness::isShown(slot));
        QCOMPARE(slot->height(), 0.0);
        if (skills == 0)
            return;

        const bool compact = platform == int(Platform::Linux);
        const qreal boxHeight = box()->height();
        ui().typeText(field(), QStringLiteral("abc"));
        ui().click(panel);
        QVERIFY(!field()->hasActiveFocus());
        QCOMPARE(tapCount(), 1);
        m_time->advance(199ms);
        QVERIFY(!m_windows->panelOpen());
        m_time->advance(1ms);
        QVERIFY(m_windows->panelOpen());
        QCOMPARE(m_windows->editorOpen(), compact);
        QCOMPARE(UiHarness::isShown(slot), compact);
        if (compact) {
            QCOMPARE(slot->height(), 300.0);
            QTRY_COMPARE(box()->height(), boxHeight + 300.0 + 8);
            shot(QStringLiteral("compact_skills_slot"));
            // Again: the keyboard comes back while the panel goes.
            ui().click(panel);
            QVERIFY(field()->hasActiveFocus());
            m_time->advance(200ms);
            QVERIFY(!m_windows->editorOpen());
            QVERIFY(!UiHarness::isShown(slot));
            QTRY_COMPARE(box()->height(), boxHeight);
        }
        QVERIFY(!userBox().contains("keyboardHeight"));
    }

    // The skills panel and the translation row are compiled when they are first shown, not with the box.
    void panelAndTranslationCompiledWhenShown()
    {
        setCurrentPlatform(Platform::Linux);
        QVERIFY(showBox(Json{{"helper", Json::array({Json{{"keyword", "k"}, {"title", "Skill"}}})}}));
        QVERIFY(!m_loaded->has(QStringLiteral("SkillsPanel.qml")));
        QVERIFY(!m_loaded->has(QStringLiteral("TranslationResultRow.qml")));

        ui().click(ui().findItem(QStringLiteral("panelButton")));
        m_time->advance(200ms);
        QTRY_VERIFY(ui().findShownItem(QStringLiteral("skillsPanel")));
        QVERIFY(m_loaded->has(QStringLiteral("SkillsPanel.qml")));
        QVERIFY(!m_loaded->has(QStringLiteral("TranslationResultRow.qml")));

        box()->setProperty("showTranslation", true);
        QTRY_VERIFY(ui().findShownItem(QStringLiteral("translationResultRow")));
        QVERIFY(m_loaded->has(QStringLiteral("TranslationResultRow.qml")));
    }

    // The slot shows nothing while no window is at the current index.
    void skillsSlotWithoutAWindow()
    {
        setCurrentPlatform(Platform::Linux);
        QVERIFY(showBox());
        QQuickItem *slot = ui().findItem(QStringLiteral("skillsSlot"));
        m_windows->setEditorOpen(true);
        QVERIFY(UiHarness::isShown(slot));
        while (m_windows->chatWindowList()->count() > 0)
            m_windows->removeWindowAt(0);
        QTRY_VERIFY(!UiHarness::isShown(slot));
        QCOMPARE(slot->height(), 0.0);
    }

    // The slot's height: the stored "keyboardHeight" (300 when absent), grown by every keyboard at least as high,
    // which is stored (an equal one too); a lower one changes nothing. A new box starts from what is stored.
    void keyboardHeight()
    {
        setCurrentPlatform(Platform::Linux);
        QVERIFY(showBox());
        QObject *s = support();
        QCOMPARE(box()->property("panelHeight").toReal(), 300.0);
        QCOMPARE(s->property("panelHeight").toReal(), 300.0);
        QVERIFY(m_log->contains(QStringLiteral("panelHeight:300")));
        QVERIFY(!userBox().contains("keyboardHeight")); // no keyboard on this machine: nothing written

        auto metrics = [&](qreal inset) { QMetaObject::invokeMethod(s, "viewMetricsChanged", Q_ARG(qreal, inset)); };
        metrics(200);
        QCOMPARE(s->property("panelHeight").toReal(), 300.0);
        QVERIFY(!userBox().contains("keyboardHeight"));
        metrics(300);
        QCOMPARE(userBox().get("keyboardHeight").value_or(""), std::string("300.0"));
        metrics(420.5);
        QCOMPARE(box()->property("panelHeight").toReal(), 420.5);
        QCOMPARE(userBox().get("keyboardHeight").value_or(""), std::string("420.5"));
        metrics(350);
        QCOMPARE(box()->property("panelHeight").toReal(), 420.5);
        QCOMPARE(userBox().get("keyboardHeight").value_or(""), std::string("420.5"));

        qreal loaded = 0;
        QVERIFY(QMetaObject::invokeMethod(s, "loadKeyboardHeight", Q_RETURN_ARG(qreal, loaded)));
        QCOMPARE(loaded, 420.5);
        // A window resize is a change of the metrics too: logged, and the slot keeps its height.
        m_log->clear();
        ui().window()->resize(700, 520);
        QTRY_VERIFY(m_log->contains(QStringLiteral("panelHeight:420.5")));
    }

    // Tapping the field closes the skills panel, logs and reports the tap; a press on the card is logged.
    void tapsOnTheField()
    {
        setCurrentPlatform(Platform::Linux);
        QVERIFY(showBox());
        m_windows->setEditorOpen(true);
        ui().settle(50);
        // A tap as a hand makes it: the field sits in a flickable, which takes the focus decision at the release.
        const QPoint at = field()->mapToScene(QPointF(50, 10)).toPoint();
        QTest::mousePress(ui().window(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(ui().window(), Qt::LeftButton, {}, at, 30);
        QVERIFY(field()->hasActiveFocus());
        QVERIFY(box()->property("inputFocused").toBool());
        QVERIFY(!m_windows->editorOpen());
        QCOMPARE(tapCount(), 1);
        QVERIFY(m_log->contains(QStringLiteral("input onTap")));
        QVERIFY(m_log->contains(QStringLiteral("Mouse clicked")));

        QVERIFY(QMetaObject::invokeMethod(box(), "releaseFocus"));
        QVERIFY(!box()->property("inputFocused").toBool());
        QVERIFY(QMetaObject::invokeMethod(box(), "focusInput"));
        QVERIFY(box()->property("inputFocused").toBool());
    }

    // A tap anywhere on the input card around the field acts as a tap on the field: the field takes the focus with
    // the cursor at the end, and the tap is reported. A tap on the send button sends and takes nothing.
    void tapsAroundTheField_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("focuses");
        for (const int platform : {int(Platform::Linux), int(Platform::Windows)}) {
            const QString layout = platform == int(Platform::Linux) ? QStringLiteral("compact, ")
                                                                    : QStringLiteral("desktop, ");
            QTest::newRow(qPrintable(layout + "bottom left corner")) << platform << "bottomLeft" << true;
            QTest::newRow(qPrintable(layout + "top right corner")) << platform << "topRight" << true;
            QTest::newRow(qPrintable(layout + "under the field")) << platform << "underField" << true;
            QTest::newRow(qPrintable(layout + "send button")) << platform << "send" << false;
        }
    }

    void tapsAroundTheField()
    {
        QFETCH(int, platform);
        QFETCH(QString, where);
        QFETCH(bool, focuses);
        setCurrentPlatform(Platform(platform));
        BaseAIController *controller = showBox();
        QVERIFY(controller);
        ui().typeText(field(), QStringLiteral("Some text"));
        QVERIFY(QMetaObject::invokeMethod(field(), "select", Q_ARG(int, 0), Q_ARG(int, 4)));
        QVERIFY(QMetaObject::invokeMethod(box(), "releaseFocus"));
        m_windows->setEditorOpen(true);
        // The box grows by the skills panel: the taps go where the card is drawn once it has moved up.
        ui().settle(50);
        m_log->clear();
        QQuickItem *card = ui().findItem(QStringLiteral("inputCard"));
        const QRectF fieldRect = field()->mapRectToItem(card, QRectF(0, 0, field()->width(), field()->height()));
        QPointF at;
        if (where == QLatin1String("bottomLeft"))
            at = QPointF(3, card->height() - 3);
        else if (where == QLatin1String("topRight"))
            at = QPointF(card->width() - 3, 3);
        else if (where == QLatin1String("underField"))
            at = QPointF(fieldRect.center().x(), (fieldRect.bottom() + card->height()) / 2);
        else
            at = ui().findItem(QStringLiteral("sendButton"))->mapToItem(card, QPointF(10, 10));
        QVERIFY2(!fieldRect.contains(at), "the point lies on the field itself");
        ui().click(card, at);

        QVERIFY(m_log->contains(QStringLiteral("Mouse clicked")));
        QCOMPARE(field()->hasActiveFocus(), focuses);
        QCOMPARE(tapCount(), focuses ? 1 : 0);
        QCOMPARE(m_windows->editorOpen(), !focuses);
        if (focuses) {
            QCOMPARE(field()->property("cursorPosition").toInt(), 9);
            QVERIFY(m_log->contains(QStringLiteral("input onTap")));
        } else {
            QCOMPARE(sentCount(), 1);
            QVERIFY(waitIdle());
        }
    }

    // The field's context menu and the clipboard keys, as in a native field.
    void clipboard()
    {
        BaseAIController *controller = showBox();
        QVERIFY(controller);
        QClipboard *clipboard = QGuiApplication::clipboard();
        ui().typeText(field(), QStringLiteral("Copy me"));
        QTest::keyClick(ui().window(), Qt::Key_A, Qt::ControlModifier);
        ui().click(field(), QPointF(40, field()->height() / 2), Qt::RightButton);
        QQuickItem *copy = nullptr;
        QTRY_VERIFY((copy = ui().findShownItem(QStringLiteral("textEditMenuCopy"))) != nullptr);
        ui().settle(150);
        shot(QStringLiteral("context_menu"));
        ui().click(copy);
        QTRY_COMPARE(clipboard->text(), QStringLiteral("Copy me"));
        QVERIFY(field()->hasActiveFocus());

        // Paste at the end from the menu; the controller's input follows.
        QTest::keyClick(ui().window(), Qt::Key_End);
        QTest::keyClick(ui().window(), Qt::Key_Space);
        ui().click(field(), QPointF(40, field()->height() / 2), Qt::RightButton);
        QQuickItem *paste = nullptr;
        QTRY_VERIFY((paste = ui().findShownItem(QStringLiteral("textEditMenuPaste"))) != nullptr);
        QVERIFY(paste->isEnabled());
        QVERIFY(!ui().findShownItem(QStringLiteral("textEditMenuCopy"))->isEnabled());
        ui().click(paste);
        QTRY_COMPARE(fieldText(), QStringLiteral("Copy me Copy me"));
        QCOMPARE(controller->input(), QStringLiteral("Copy me Copy me"));

        // Cut with the keys, paste back.
        QTest::keyClick(ui().window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(ui().window(), Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(fieldText(), QString());
        QCOMPARE(clipboard->text(), QStringLiteral("Copy me Copy me"));
        QTest::keyClick(ui().window(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(fieldText(), QStringLiteral("Copy me Copy me"));
    }

    // The toolbar lies left-aligned in order and wraps when narrow; its buttons turn grey under the pointer.
    void toolbar()
    {
        QVERIFY(showBox(Json{{"helper", Json::array({Json{{"keyword", "k"}}})}}, QSize(900, 400)));
        const QStringList names{"cancelButton", "newChatButton", "panelButton", "translateButton"};
        const QStringList labels{"Cancel", "New Chat", "Panel", "Translate"};
        qreal x = -1;
        for (int i = 0; i < names.size(); ++i) {
            QQuickItem *button = ui().findItem(names[i]);
            QCOMPARE(button->property("label").toString(), labels[i]);
            QVERIFY(button->x() > x);
            x = button->x();
            QCOMPARE(button->y(), 0.0);
        }
        QCOMPARE(ui().findItem(names[0])->x(), 0.0);
        QQuickItem *cancel = ui().findItem(QStringLiteral("cancelButton"));
        QCOMPARE(cancel->property("color").value<QColor>(), QColor(Qt::white));
        QTest::mouseMove(ui().window(), cancel->mapToScene(QPointF(5, 5)).toPoint());
        QTRY_VERIFY(cancel->property("hovered").toBool());
        QVERIFY(cancel->property("color").value<QColor>().alpha() < 255);
        shot(QStringLiteral("desktop_toolbar_hover"));

        ui().window()->resize(230, 400);
        QTRY_VERIFY(ui().findItem(QStringLiteral("translateButton"))->y() > 0);
        shot(QStringLiteral("toolbar_wrapped"));
    }
};

QTEST_MAIN(TestChatInputBox)
#include "test_chatinputbox.moc"
