// The input box's translation row against the dev backend with a signed-in user: what a translation request carries
// (one message, the fixed instruction in front, in every interface language), the row's spinner and reply, typing
// and "Translate" closing it, "Replace" (mid-stream, before any answer, by a double tap), short texts, "Cancel",
// and that nothing of a translation is stored or listed.
#include "backendservices.h"

#include "chatinputsupport.h"

#include "appcoreservice.h"
#include "backend/parsehttpclient.h"
#include "chat/gptsingleaicontroller.h"
#include "chathistoryservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "maincontroller.h"
#include "openaiservice.h"
#include "platform.h"
#include "storage/storagebox.h"
#include "support/devcontrol.h"
#include "support/jsoncompare.h"
#include "support/logcapture.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"
#include "support/testhelpers.h"
#include "time/timesource.h"
#include "windowcontroller.h"

#include <QCoro/QCoroTask>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace talvora;
using namespace talvora::uitest;
using namespace std::chrono_literals;

namespace {

// Milliseconds allowed for signing up a fresh user against the dev backend; signIn hands it to
// signUpFreshUser.
constexpr int kBackendTimeout = 20000;
// Fixed prefix the translator puts before every text: requests are expected to hold kInstruction
// plus the typed text, and the translator's hidePrompt must equal it. A test pins its length at 43
// UTF-16 code units, so an edit to the string is noticed.
const QString kInstruction = QStringLiteral(
    "从现在开始，你是一个翻译机器人，我发的每一段内容，你仅可以返回翻译成英语的内容，开始：");

// Minimal scene: one ChatInputBox named "box", pinned to the bottom at its implicit height. Its
// aiController and windowController come only from the initial properties that showBox passes.
const QByteArray kScene = R"(
import QtQuick
import Talvora.Common
import Talvora.Chat

Rectangle {
    id: scene
    property QtObject aiController
    property QtObject windowController
    color: Theme.page

    ChatInputBox {
        objectName: "box"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: implicitHeight
        aiController: scene.aiController
        windowController: scene.windowController
    }
}
)";

// Sets the dev backend's fake provider knobs (answer, pieces, chunkDelayMs, headerDelayMs in these
// tests) by POST /provider; callers treat a null result as failure.
Json providerKnobs(const Json &knobs) { return test::devControl(QStringLiteral("POST"), QStringLiteral("/provider"), knobs); }
// The "requests" array the fake provider recorded, each entry with the sent "body"; tests count it
// to learn how many translations actually went out.
Json providerRequests() { return test::devControl(QStringLiteral("GET"), QStringLiteral("/provider/requests"))["requests"]; }


// Types `text` key by key into the window's focused item.
void typeKeys(QQuickWindow *window, const QString &text)
{
    // QChar::toLatin1 yields 0 for characters above U+00FF, so only Latin-1 text can be typed this
    // way; the emoji case sets the text through setInputText instead.
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

} // namespace

// Each test gets a fresh backend session and a newly signed-up user from init(), and cleanup()
// tears both down and fails on QML warnings.
class TestTranslation : public QObject {
    Q_OBJECT

private:
    // Owns the services and the UI harness; cleanup takes the harness's warnings before resetting
    // it.
    std::unique_ptr<BackendSession> m_session;
    std::unique_ptr<test::LogCapture> m_log;
    // Lives for the whole run: its "boxes" path is exported as TALVORA_BOX_DIR once, in
    // initTestCase.
    std::unique_ptr<QTemporaryDir> m_boxes;
    // Platform saved in init() and restored in cleanup(), because init() forces Windows for every
    // test.
    Platform m_platform = Platform::Linux;
    // Not owned; set after sign-up and cleared in cleanup.
    WindowController *m_windows = nullptr;
    // Controller of the chat window that showBox opens; tests check that its conversation stays
    // empty.
    BaseAIController *m_controller = nullptr;

    UiHarness &ui() { return m_session->ui; }
    // Looked up on every call; waitIdle polls its activeRequests count.
    OpenAIService &service() { return *ServiceLocator::instance().find<OpenAIService>(); }

    // Registers the window controller only after a successful sign-up, so m_windows stays null
    // when sign-up fails.
    bool signIn()
    {
        if (!m_session->services.signUpFreshUser(QStringLiteral("translate"), kBackendTimeout))
            return false;
        m_windows = WindowController::registerWindowController();
        return true;
    }

    bool showBox()
    {
        // A default config, built from an empty JSON object, for the window whose controller the
        // box is bound to.
        ChatWindow *window = m_windows->addChatWindow(AIControllerConfig::fromJson(Json::object()).config);
        m_controller = window->aiController();
        const QVariantMap properties{{QStringLiteral("aiController"), QVariant::fromValue<QObject *>(m_controller)},
                                     {QStringLiteral("windowController"), QVariant::fromValue<QObject *>(m_windows)}};
        // The base URL resolves the scene's module imports; the scene is shown at 900x500.
        if (!ui().loadData(kScene, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/")), properties, QSize(900, 500)))
            return false;
        ui().settle(50);
        return true;
    }

    QQuickItem *box() { return ui().findItem(QStringLiteral("box")); }
    QQuickItem *field() { return ui().findItem(QStringLiteral("chatInputField")); }
    QString fieldText() { return field()->property("text").toString(); }
    // Looked up among shown items only, so a hidden row counts as closed and yields nullptr.
    QQuickItem *row() { return ui().findShownItem(QStringLiteral("translationResultRow")); }
    // A sentinel instead of dereferencing null, so a missing row fails a comparison instead of
    // crashing.
    QString reply() { return row() ? row()->property("reply").toString() : QStringLiteral("<no row>"); }
    bool spinnerShown() { return UiHarness::isShown(ui().findItem(QStringLiteral("translationSpinner"))); }
    // The translation controller is read from the chatInputSupport object's translationController
    // property; qobject_cast gives nullptr for any other type.
    GPTSingleAIController *translator()
    {
        QObject *support = ui().findObject(QStringLiteral("chatInputSupport"));
        return qobject_cast<GPTSingleAIController *>(support->property("translationController").value<QObject *>());
    }
    void translate() { ui().click(ui().findItem(QStringLiteral("translateButton"))); }
    // Replaces the field's text by typing (a keystroke, as a user would).
    void retype(const QString &text)
    {
        // Focus first, then Ctrl+A selects everything, so the typed keys replace the old text as
        // real keystrokes.
        field()->forceActiveFocus();
        QTest::keyClick(ui().window(), Qt::Key_A, Qt::ControlModifier);
        typeKeys(ui().window(), text);
    }
    // Polls the service until no request is active; returns false when `ms` runs out.
    bool waitIdle(int ms = 20000)
    {
        return QTest::qWaitFor([this] { return service().activeRequests() == 0; }, ms);
    }
    void shot(const QString &name)
    {
        // Waits 150 ms so the saved image shows the latest state.
        ui().settle(150);
        QVERIFY(!ui().screenshot(QStringLiteral("translation_") + name).isEmpty());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Points QStandardPaths at test locations so the run does not touch the user's real
        // folders.
        QStandardPaths::setTestModeEnabled(true);
        m_boxes = std::make_unique<QTemporaryDir>();
        // Exported before any session exists, so every box the program opens falls under the
        // temporary directory.
        qputenv("TALVORA_BOX_DIR", m_boxes->filePath(QStringLiteral("boxes")).toUtf8());
    }

    void init()
    {
        m_platform = currentPlatform();
        // The tests run as on Windows; the previous platform is kept to be restored.
        setCurrentPlatform(Platform::Windows);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        // Clears provider knobs left by an earlier run before this test sets its own.
        QVERIFY(test::resetDevKnobs());
        // Time only moves when the test moves it; cleanup puts back the default source.
        setTimeSource(std::make_shared<ManualTimeSource>());
        m_session = std::make_unique<BackendSession>();
        QVERIFY2(m_session->services.configured, "start the dev backend and load its backend.env");
        QVERIFY(signIn());
        // Created after sign-up; requestCarriesOneMessage checks it for a "build" entry after a
        // translation.
        m_log = std::make_unique<test::LogCapture>();
    }

    void cleanup()
    {
        // Lets in-flight requests finish (up to 5 s) while the service is still registered, so no
        // answer outlives the session.
        if (ServiceLocator::instance().tryFind<OpenAIService>())
            waitIdle(5000);
        m_log.reset();
        // Warnings are taken before the session is destroyed, and checked only at the end so the
        // rest of the teardown always runs.
        const QStringList warnings = m_session->ui.closeAndTakeWarnings();
        m_session.reset();
        m_windows = nullptr;
        m_controller = nullptr;
        setTimeSource(nullptr);
        test::resetDevKnobs();
        setCurrentPlatform(m_platform);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }

    // The request carries the newest text alone with the Chinese instruction in front, whatever the interface
    // language, and the fixed settings; the answer streams into the row. Nothing reaches the window's conversation,
    // the chat list or the user's box.
    void requestCarriesOneMessage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("label");
        // Each row gives the interface locale and the translate button label expected in it.
        QTest::newRow("English interface") << "en_US" << "Translate";
        QTest::newRow("Chinese interface") << "zh_CN" << "翻译";
    }

    void requestCarriesOneMessage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, label);
        Translator::instance().setLocale(QLocale(locale));
        const std::string answer = "Hello my friends, how are you today?";
        // Six pieces 40 ms apart: the answer is still pending right after the click, so the empty
        // reply and spinner can be seen.
        QVERIFY(!providerKnobs(Json{{"answer", answer}, {"pieces", 6}, {"chunkDelayMs", 40}}).is_null());
        QVERIFY(showBox());
        QCOMPARE(ui().findItem(QStringLiteral("translateButton"))->property("label").toString(), label);
        QVERIFY(!row());

        ui().typeText(field(), QStringLiteral("Bonjour mes amis"));
        translate();
        // The row opens at once, before any piece has arrived.
        QVERIFY(row());
        QVERIFY(m_log->contains(QStringLiteral("build")));
        QCOMPARE(reply(), QString());
        QVERIFY(spinnerShown());
        shot(QStringLiteral("started_") + locale);
        QVERIFY(waitIdle());
        // Retried, because the row may update after the service reports idle.
        QTRY_COMPARE(reply(), QString::fromStdString(answer));
        QVERIFY(!spinnerShown());
        QCOMPARE(ui().findItem(QStringLiteral("translationText"))->property("text").toString(),
                 QString::fromStdString(answer));
        shot(QStringLiteral("answered_") + locale);

        const Json requests = providerRequests();
        QCOMPARE(requests.size(), size_t(1));
        const Json body = requests[0]["body"];
        // Exactly one user message, holding the instruction plus the text, with no earlier turns.
        JSON_COMPARE(body["messages"], Json::array({Json{{"role", "user"},
                                                         {"content", (kInstruction + "Bonjour mes amis").toStdString()}}}));
        // The fixed sampling settings of every translation request.
        JSON_COMPARE(body["max_tokens"], Json(2000));
        JSON_COMPARE(body["temperature"], Json(0.3));
        JSON_COMPARE(body["top_p"], Json(1.0));
        JSON_COMPARE(body["n"], Json(1));
        JSON_COMPARE(body["presence_penalty"], Json(0.0));
        JSON_COMPARE(body["frequency_penalty"], Json(0.0));

        // The field and the window are untouched; the translation is in no list and not stored.
        QCOMPARE(fieldText(), QStringLiteral("Bonjour mes amis"));
        QVERIFY(m_controller->conversation().isEmpty());
        GPTSingleAIController *t = translator();
        // Two entries for one translation: the text sent and the answer.
        QCOMPARE(t->conversation().size(), 2);
        QVERIFY(t->config()->disableHistory);
        QCOMPARE(t->config()->defaultSendMessageCount, 1);
        QVERIFY(!t->config()->incloudFirstMessage);
        QCOMPARE(t->config()->hidePrompt, kInstruction);
        QCOMPARE(kInstruction.size(), 43);
        // No chat history config shares the translator's key, so the translation appears in no
        // list.
        for (const auto &config : ServiceLocator::instance().find<ChatHistoryService>()->configs())
            QVERIFY(config->uniqueKey() != t->configUniqueKey());
        StorageBox &userBox = *ServiceLocator::instance().find<AppCoreService>()->userBox();
        // Null means nothing is stored in the user's box under the translator's key.
        QVERIFY(test::storedConversation(userBox, t->configUniqueKey()).is_null());
    }

    // Two translations send one message each; typing closes the row; "Translate" on an open row closes it and
    // still sends.
    void translationsInARow()
    {
        // A short answer in two pieces 1 ms apart, so each translation ends quickly.
        QVERIFY(!providerKnobs(Json{{"answer", "Done."}, {"pieces", 2}, {"chunkDelayMs", 1}}).is_null());
        QVERIFY(showBox());
        ui().typeText(field(), QStringLiteral("first text"));
        translate();
        QVERIFY(waitIdle());
        QTRY_COMPARE(reply(), QStringLiteral("Done."));

        // A typed key closes the row and goes on into the main controller's input.
        typeKeys(ui().window(), QStringLiteral("!"));
        QVERIFY(!row());
        QCOMPARE(m_controller->input(), QStringLiteral("first text!"));
        retype(QStringLiteral("second text"));
        translate();
        QVERIFY(row());
        QVERIFY(waitIdle());
        // The third request repeats "second text"; the row is closed afterwards.
        translate(); // closes the row and sends again
        QVERIFY(!row());
        QVERIFY(waitIdle());

        const Json requests = providerRequests();
        QCOMPARE(requests.size(), size_t(3));
        const QStringList expected{kInstruction + "first text", kInstruction + "second text",
                                   kInstruction + "second text"};
        for (size_t i = 0; i < requests.size(); ++i) {
            const Json messages = requests[i]["body"]["messages"];
            QCOMPARE(messages.size(), size_t(1));
            QCOMPARE(QString::fromStdString(messages[0]["content"]), expected[int(i)]);
        }
        // Six entries: three translations of two entries each.
        QCOMPARE(translator()->conversation().size(), 6);
    }

    // Texts shorter than 2 UTF-16 code units are not sent: the row opens with the spinner, or with the previous
    // translation when there has been one.
    void shortTextSendsNothing()
    {
        QVERIFY(!providerKnobs(Json{{"answer", "Earlier."}, {"pieces", 2}, {"chunkDelayMs", 1}}).is_null());
        QVERIFY(showBox());
        // Nothing is typed, so nothing is sent: the row opens with only the spinner.
        translate(); // empty field
        QVERIFY(row());
        QVERIFY(spinnerShown());
        QVERIFY(translator()->conversation().isEmpty());
        // A second click on an open row closes it.
        translate();
        QVERIFY(!row());

        ui().typeText(field(), QStringLiteral("x"));
        translate();
        QVERIFY(row());
        QVERIFY(translator()->conversation().isEmpty());
        // The short text still becomes the translator's input even though no request is made.
        QCOMPARE(translator()->input(), QStringLiteral("x"));

        // Two code units: the first text long enough to be sent.
        retype(QStringLiteral("xy"));
        translate();
        QVERIFY(waitIdle());
        QTRY_COMPARE(reply(), QStringLiteral("Earlier."));
        // One character of two code units is sent.
        QVERIFY(QMetaObject::invokeMethod(box(), "setInputText", Q_ARG(QVariant, QStringLiteral("😀"))));
        translate();
        QVERIFY(waitIdle());
        // Four entries: "xy" and the emoji, two entries each.
        QCOMPARE(translator()->conversation().size(), 4);
        // One code unit again: nothing is sent, and the row shows "Earlier." from the last answer
        // with no spinner.
        retype(QStringLiteral("z"));
        translate();
        QVERIFY(waitIdle());
        QCOMPARE(translator()->conversation().size(), 4);
        QTRY_COMPARE(reply(), QStringLiteral("Earlier."));
        QVERIFY(!spinnerShown());
        // Only "xy" and the emoji reached the provider.
        QCOMPARE(int(providerRequests().size()), 2);
    }

    // "Replace" puts the shown reply into the field and the controller's input and focuses the field; the row stays.
    void replace_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("while it streams") << "streaming";
        QTest::newRow("before any answer") << "waiting";
        QTest::newRow("double tap on the answer") << "doubleTap";
    }

    void replace()
    {
        QFETCH(QString, when);
        // 200 identical characters, so a copy taken mid-stream is exactly a strict prefix of the
        // answer.
        const std::string answer = std::string(200, 'w');
        if (when == QLatin1String("streaming"))
            QVERIFY(!providerKnobs(Json{{"answer", answer}, {"pieces", 40}, {"chunkDelayMs", 100}}).is_null());
        else if (when == QLatin1String("waiting"))
            QVERIFY(!providerKnobs(Json{{"headerDelayMs", 1500}}).is_null());
        else
            QVERIFY(!providerKnobs(Json{{"answer", answer}, {"pieces", 2}, {"chunkDelayMs", 1}}).is_null());
        QVERIFY(showBox());
        ui().typeText(field(), QStringLiteral("Texte original"));
        translate();

        if (when == QLatin1String("streaming")) {
            // At least 10 characters means two pieces of 5 have arrived.
            QTRY_VERIFY_WITH_TIMEOUT(reply().size() >= 10, 10000);
            shot(QStringLiteral("streaming"));
            ui().click(ui().findItem(QStringLiteral("replaceButton")));
            const QString taken = fieldText();
            // Replace copies what is shown at the press: at least those 10 characters and fewer
            // than all 200.
            QVERIFY2(taken.size() >= 10 && taken.size() < int(answer.size()), qPrintable(taken));
            QVERIFY(QString::fromStdString(answer).startsWith(taken));
            QVERIFY(waitIdle());
            // The reply goes on to the full answer, while the field keeps the copy taken at the
            // press.
            QCOMPARE(reply(), QString::fromStdString(answer));
            QCOMPARE(fieldText(), taken);
        } else if (when == QLatin1String("waiting")) {
            QVERIFY(spinnerShown());
            shot(QStringLiteral("spinner"));
            ui().click(ui().findItem(QStringLiteral("replaceButton")));
            // Replacing before any answer empties the field.
            QCOMPARE(fieldText(), QString());
            QVERIFY(waitIdle());
        } else {
            QVERIFY(waitIdle());
            QTRY_COMPARE(reply(), QString::fromStdString(answer));
            QQuickItem *text = ui().findItem(QStringLiteral("translationText"));
            // Double-clicks 10,5 px inside the answer text, mapped to window coordinates.
            QTest::mouseDClick(ui().window(), Qt::LeftButton, {}, text->mapToScene(QPointF(10, 5)).toPoint());
            QTRY_COMPARE(fieldText(), QString::fromStdString(answer));
        }
        // Field and main controller input hold the same text after each kind of Replace.
        QCOMPARE(m_controller->input(), fieldText());
        QVERIFY(field()->hasActiveFocus());
        QVERIFY(row()); // the row stays open

        // The replaced text has no selection: Shift+Enter appends and the cursor goes to the end.
        const QString before = fieldText();
        // Shift+Return inserts a line break instead of sending.
        QTest::keyClick(ui().window(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(fieldText(), before + "\n");
        QCOMPARE(field()->property("cursorPosition").toInt(), before.size() + 1);
        QCOMPARE(m_controller->input(), before + "\n");
        QVERIFY(row()); // the program put the line break in: not a keystroke
    }

    // "Cancel" before the answer has begun fails the translation: the reply stays empty and the spinner turns.
    void cancelBeforeTheAnswer()
    {
        // A 3 s header delay keeps the request pending long enough to press Cancel.
        QVERIFY(!providerKnobs(Json{{"headerDelayMs", 3000}}).is_null());
        QVERIFY(showBox());
        ui().typeText(field(), QStringLiteral("Annulez-moi"));
        translate();
        // Waits until the provider has the request, so Cancel hits a request already sent.
        QTRY_COMPARE(int(providerRequests().size()), 1);
        ui().click(ui().findItem(QStringLiteral("cancelButton")));
        QVERIFY(waitIdle());
        // One entry only, the sent text, marked "error"; no answer entry is added.
        QCOMPARE(translator()->conversation().size(), 1);
        QCOMPARE(translator()->conversation().at(0).value(u"msgState"), QStringLiteral("error"));
        QCOMPARE(reply(), QString());
        QVERIFY(spinnerShown());
        QCOMPARE(fieldText(), QStringLiteral("Annulez-moi"));
    }

    // The translation controller goes with its box; an answer still streaming then runs out without harm, and a
    // new box starts with no translation.
    void boxDroppedWhileTranslating()
    {
        // Twenty pieces 50 ms apart: about one second of streaming, still running when the support
        // is dropped.
        QVERIFY(!providerKnobs(Json{{"answer", std::string(200, 'd')}, {"pieces", 20}, {"chunkDelayMs", 50}}).is_null());
        // Used without any UI, so translation is driven through the support object alone.
        auto support = std::make_unique<ChatInputSupport>();
        QVERIFY(support->sendTranslation(QStringLiteral("Au revoir")));
        GPTSingleAIController *controller = support->translationController();
        // Waits for the first piece, so the support is destroyed mid-stream.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->lastMessageContent().isEmpty(), 10000);
        QCOMPARE(service().activeRequests(), 1);
        // Destroying the support drops its controller while the service still has the request
        // active; waitIdle checks the stream still runs out.
        support.reset();
        QVERIFY(waitIdle());
        ChatInputSupport next;
        // A new support starts with its own empty translation controller.
        QVERIFY(next.translationController()->conversation().isEmpty());
    }
};

QTEST_MAIN(TestTranslation)
#include "test_translation.moc"
