// The main road through the screens against the dev backend: a new user signs up, opens a new chat, sends a
// message with Enter, watches the answer stream in, and finds the whole conversation again after a restart.
#include "backendservices.h"

#include "authservice.h"
#include "chathistoryservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "platform.h"
#include "support/devcontrol.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"
#include "windowcontroller.h"

#include <QCoro/QCoroTask>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace talvora;
using namespace talvora::uitest;

namespace {

// The root QML page that both tests load; when loading fails, errorString() gives the reason for
// the failure message.
const QUrl kRootApp(QStringLiteral("qrc:/qt/qml/Talvora/Shell/RootApp.qml"));
// Milliseconds to wait for anything that goes through the dev backend: starting the services,
// signing up, an answer streaming in, and the list appearing after the restart.
constexpr int kBackendTimeout = 20000;

// Copies each message's content in model order, from index 0 to size() - 1; an empty model gives
// an empty list. Comparing two of these lists checks both the text and the order of a
// conversation.
QStringList contentsOf(const MessageListModel &messages)
{
    QStringList contents;
    for (int i = 0; i < messages.size(); ++i)
        contents.append(messages.at(i).content());
    return contents;
}

} // namespace

// Each test builds its own BackendSession into m_session and resets it at its end; cleanup() also
// closes a session that a failed check left behind.
class TestMainRoad : public QObject {
    Q_OBJECT

private:
    // Owns the UI harness and the services for one run of the app. The first test resets it and
    // makes a second one to act as the restart.
    std::unique_ptr<BackendSession> m_session;
    // Lives for the whole test case, so the "boxes" folder handed over through TALVORA_BOX_DIR is
    // the same for the first run and the restart.
    std::unique_ptr<QTemporaryDir> m_boxes;
    // The platform in effect before initTestCase switched it, put back by cleanupTestCase.
    Platform m_platform = Platform::Linux;

    UiHarness &ui() { return m_session->ui; }

    // Every item with this object name that is currently shown; used for the message bubbles.
    QList<QQuickItem *> shownItems(const QString &objectName) { return ui().findShownItems(objectName); }

    // Polls for up to `timeout` ms and returns nullptr if nothing shows. On success it settles for
    // 50 ms and looks the item up again, so the caller gets the item as it is after layout.
    QQuickItem *shown(const QString &name, int timeout = 5000)
    {
        if (!QTest::qWaitFor([&] { return ui().findShownItem(name) != nullptr; }, timeout))
            return nullptr;
        ui().settle(50);
        return ui().findShownItem(name);
    }

    // Waits up to 5 s for the item and records a failure naming it when it never shows.
    void click(const QString &name)
    {
        QQuickItem *item = shown(name);
        QVERIFY2(item, qPrintable(name));
        ui().click(item);
    }

    // A field component may expose its inner editor through an "input" property; the text goes
    // there when it is set, and into the field itself otherwise.
    void type(const QString &fieldName, const QString &value)
    {
        QQuickItem *f = shown(fieldName);
        QVERIFY2(f, qPrintable(fieldName));
        QQuickItem *input = f->property("input").value<QQuickItem *>();
        ui().typeText(input ? input : f, value);
    }

    // The contents of the message bubbles the current chat window has laid out, top to bottom.
    QStringList shownMessages()
    {
        // Bubbles are sorted by the scene y of their top-left corner, so index 0 is the topmost
        // and constLast() the newest one on screen.
        QList<QQuickItem *> bubbles = shownItems(QStringLiteral("messageBubble"));
        std::sort(bubbles.begin(), bubbles.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        QStringList contents;
        for (QQuickItem *bubble : bubbles) {
            QVariant text;
            // messageText is called as a QML method on each bubble; if the call fails, `text`
            // stays invalid and adds an empty string.
            QMetaObject::invokeMethod(bubble, "messageText", Q_RETURN_ARG(QVariant, text));
            contents.append(text.toString());
        }
        return contents;
    }

private Q_SLOTS:
    // Runs once before any test. Test mode moves QStandardPaths to test locations, and the box
    // folder is set in the environment before any session starts, so both runs of the main road
    // use it.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_boxes = std::make_unique<QTemporaryDir>();
        qputenv("TALVORA_BOX_DIR", m_boxes->filePath(QStringLiteral("boxes")).toUtf8());
        // Saved first, so cleanupTestCase can restore it after the forced change below.
        m_platform = currentPlatform();
        // Windows selects the desktop layout, where Enter sends; the compact test switches to
        // Linux on its own and switches back.
        setCurrentPlatform(Platform::Windows);
        // English, because the checks match English text such as "ask a follow-up".
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // A test that stopped half-way leaves its session: the next one starts from a clean locator.
    void cleanup()
    {
        // The warnings are dropped here; a test that reached its end has already checked them.
        if (m_session) {
            m_session->ui.closeAndTakeWarnings();
            m_session.reset();
        }
    }

    // Puts back the saved platform and resets the dev backend's knobs, such as the answer set
    // through /provider.
    void cleanupTestCase()
    {
        setCurrentPlatform(m_platform);
        test::resetDevKnobs();
    }

    // One run in three parts: sign-up and the first exchange, a second exchange with rich
    // markdown, then a restart in another language that must show the same conversation.
    void signUpChatAndFindItAgainAfterARestart()
    {
        m_session = std::make_unique<BackendSession>();
        // configured is false when backend.env was not loaded; the message tells the runner what
        // to start.
        QVERIFY2(m_session->services.configured, "start the dev backend and load its backend.env");
        // Kept so the restarted session can reuse the same credential store and come up logged in
        // without signing up again.
        std::shared_ptr<CredentialStore> credentials = m_session->services.credentials;
        // The services are started and awaited before the UI loads.
        QVERIFY(m_session->services.startAndWait(kBackendTimeout));
        QVERIFY2(ui().load(kRootApp), qPrintable(ui().errorString()));

        // Sign up: the invite step, then the register form.
        const QString email = test::uniqueEmail(QStringLiteral("mainroad"));
        // A new password and email (above) for each run, so sign-up does not meet an existing
        // account.
        const QString password = test::freshPassword();
        // The invite step comes first; the next button moves on to the register form.
        type(QStringLiteral("inviteCodeField"), QStringLiteral("TLV-9BRT-6WNC"));
        click(QStringLiteral("nextButton"));
        type(QStringLiteral("emailField"), email);
        type(QStringLiteral("passwordField"), password);
        type(QStringLiteral("confirmPasswordField"), password);
        click(QStringLiteral("termsCheckBox"));
        click(QStringLiteral("registerButton"));
        auto *auth = ServiceLocator::instance().find<AuthService>();
        // Sign-up counts as done once AuthService reports a login, within the backend timeout.
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), kBackendTimeout);
        QVERIFY(shown(QStringLiteral("chatListPage")));

        // A new chat from the bottom bar becomes the current window.
        auto *windows = ServiceLocator::instance().find<WindowController>();
        // The count before the click: the new window is the one appended at index `before`, which
        // the next two checks expect to become current.
        const int before = windows->chatWindowList()->count();
        click(QStringLiteral("navNewChat"));
        QTRY_COMPARE(windows->chatWindowList()->count(), before + 1);
        QTRY_COMPARE(windows->currentIndex(), before);
        // The chat's key; its history card is named "historyCard_" plus the key, which is how the
        // card is found again after the restart.
        const QString key = windows->currentWindow()->key();
        QQuickItem *card = shown(QStringLiteral("historyCard_") + key);
        QVERIFY(card);
        // The list marks the current chat by its card's "selected" property.
        QTRY_VERIFY(card->property("selected").toBool());

        // Enter sends on the desktop layout; the answer streams into the list.
        const QString question = QStringLiteral("How do I plan a small garden?");
        QQuickItem *field = shown(QStringLiteral("chatInputField"));
        QVERIFY(field);
        ui().typeText(field, question);
        // The key goes to the window, and the focused input field receives it.
        QTest::keyClick(ui().window(), Qt::Key_Return);
        // The question shows first; then the last bubble must hold the end of the dev backend's
        // default answer.
        QTRY_VERIFY_WITH_TIMEOUT(shownMessages().contains(question), kBackendTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(!shownMessages().isEmpty()
                                     && shownMessages().constLast().contains(QStringLiteral("ask a follow-up")),
                                 kBackendTimeout);
        // After sending, the field is empty and keeps its focus, so the next message can be typed
        // at once.
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(field->hasActiveFocus());
        // The default answer holds a "## Reply" heading and repeats the question.
        QVERIFY(shownMessages().constLast().contains(QStringLiteral("## Reply")));
        QVERIFY(shownMessages().constLast().contains(question));

        // A second exchange whose answer holds a table, code and a picture served by the backend.
        QString site = qEnvironmentVariable("TALVORA_SERVER_URL");
        // Drops a trailing "/parse" (six characters) from the server address, so the picture below
        // is asked from the site's root; an address without that ending stays as it is.
        site.chop(site.endsWith(QLatin1String("/parse")) ? 6 : 0);
        // The exact text the dev backend streams next: a heading, a table with a right-aligned
        // column, Python code, a picture from the backend's /dev/images path and a hashtag. The
        // last shown bubble must equal it character for character.
        const QString answer = QStringLiteral("### Garden plan\n\n| Plant | Spacing |\n| --- | ---: |\n"
                                              "| Tomato | 60 cm |\n| Basil | 25 cm |\n\n"
                                              "```python\nbeds = {\"tomato\": 4, \"basil\": 6}\n"
                                              "print(sum(beds.values()), \"plants\")\n```\n\n"
                                              "![garden](%1/dev/images/garden.png?size=320x180)\n\n"
                                              "Water in the #morning")
                                   .arg(site);
        // Sets the next answer and streams it in 12 pieces; a null reply means the control call
        // failed.
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/provider"),
                                  {{"answer", answer.toStdString()}, {"pieces", 12}})
                     .is_null());
        QTest::qWait(1100); // the send button's one-second lock
        ui().typeText(field, QStringLiteral("And the spacing?"));
        QTest::keyClick(ui().window(), Qt::Key_Return);
        // Equality with the whole answer means streaming has ended, not only started.
        QTRY_VERIFY_WITH_TIMEOUT(!shownMessages().isEmpty() && shownMessages().constLast() == answer,
                                 kBackendTimeout);
        // Waits until no toast card covers the list before the screenshot.
        QTRY_VERIFY(!UiHarness::isShown(ui().findItem(QStringLiteral("toastCard"))));
        ui().settle(500);
        QVERIFY(!ui().screenshot(QStringLiteral("mainroad_answer_en")).isEmpty());
        auto *controller = windows->currentWindow()->aiController();
        const QStringList contents = contentsOf(controller->conversation());
        // Four messages: two questions and two answers, with the first question at index 0.
        QCOMPARE(contents.size(), 4);
        QCOMPARE(contents.at(0), question);

        // The next run, with the same credential store and data folder: the chat is in the list, and opening it shows
        // the same conversation.
        const QStringList warnings = ui().closeAndTakeWarnings();
        // Warnings are taken before the session goes and checked right after.
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
        // The first run ends here, so the new session starts from an empty locator.
        m_session.reset();
        // Chinese for the second run: the same conversation must come back, and the screenshot
        // shows the Chinese layout.
        Translator::instance().setLocale(QLocale(QLocale::Chinese, QLocale::China));
        // Same credential store, and the same data folder through the environment variable set in
        // initTestCase.
        m_session = std::make_unique<BackendSession>(credentials);
        // Here the UI loads before the services start, so the chat list must appear once they log
        // in.
        QVERIFY2(ui().load(kRootApp), qPrintable(ui().errorString()));
        m_session->services.start();
        QVERIFY(shown(QStringLiteral("chatListPage"), kBackendTimeout));
        click(QStringLiteral("historyCard_") + key);
        // Looked up anew: the first session's WindowController went with it.
        auto *windowsAgain = ServiceLocator::instance().find<WindowController>();
        QTRY_VERIFY(windowsAgain->currentWindow() && windowsAgain->currentWindow()->key() == key);
        const MessageListModel &restored = windowsAgain->currentWindow()->aiController()->conversation();
        // The restored model must hold the same messages in the same order as the first run.
        QCOMPARE(contentsOf(restored), contents);
        // The shown bubbles are checked apart from the model; on failure a screenshot is saved and
        // the shown texts, joined by " | ", go into the message.
        if (!QTest::qWaitFor([&] { return !shownMessages().isEmpty() && shownMessages().constLast() == answer; }, 5000)) {
            ui().screenshot(QStringLiteral("mainroad_restart_failed"));
            QFAIL(qPrintable(QStringLiteral("shown after the restart: ") + shownMessages().join(QStringLiteral(" | "))));
        }
        ui().settle(500);

        QVERIFY(!ui().screenshot(QStringLiteral("mainroad_answer_zh")).isEmpty());
        // Back to English for the tests that follow.
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));

        // Warnings are taken and the session reset before the check, so a failing check does not
        // leave a session open.
        const QStringList lastWarnings = ui().closeAndTakeWarnings();
        m_session.reset();
        TALVORA_VERIFY_NO_QML_WARNINGS(lastWarnings);
    }

    // Compact layouts: opening a chat pushes its window as a page above the frame; the back button pops it, and a
    // window closed while its page shows takes the page with it.
    void compactLayoutPushesChatWindows()
    {
        // Linux selects the compact layout; the scope guard puts Windows back on every return,
        // including a failed check.
        setCurrentPlatform(Platform::Linux);
        auto restore = qScopeGuard([] { setCurrentPlatform(Platform::Windows); });
        m_session = std::make_unique<BackendSession>();
        // The user is signed up through the services before the UI loads, so the UI comes up
        // logged in on the chat list.
        QVERIFY(m_session->services.signUpFreshUser(QStringLiteral("compact"), kBackendTimeout));
        QVERIFY2(ui().load(kRootApp), qPrintable(ui().errorString()));
        QVERIFY(shown(QStringLiteral("chatListPage"), kBackendTimeout));
        // The page stack above the frame; a pageCount of 0 means only the frame shows.
        QObject *pages = ui().findObject(QStringLiteral("framePages"));
        QVERIFY(pages);
        QCOMPARE(pages->property("pageCount").toInt(), 0);

        auto *windows = ServiceLocator::instance().find<WindowController>();
        // On the compact layout the new-chat tile both makes a window and pushes one page for it.
        click(QStringLiteral("createNewChatTile"));
        QTRY_COMPARE(pages->property("pageCount").toInt(), 1);
        QTRY_VERIFY(windows->currentWindow());
        QQuickItem *page = pages->property("currentItem").value<QQuickItem *>();
        QVERIFY(page);
        // The pushed page must hold the current window, not another one.
        QCOMPARE(page->property("chatWindow").value<QObject *>(), windows->currentWindow());
        ui().settle(200);
        QVERIFY(!ui().screenshot(QStringLiteral("mainroad_compact_pushed")).isEmpty());
        // The page's own back button (the frame's column beneath shows the window too).
        auto *back = page->findChild<QQuickItem *>(QStringLiteral("chatWindowBackButton"));
        // Searched among the page's own children, since the frame's column beneath has a back
        // button too.
        QVERIFY(back && UiHarness::isShown(back));
        ui().click(back);
        QTRY_COMPARE(pages->property("pageCount").toInt(), 0);

        // Opened again from the list, then closed by deleting its configuration elsewhere.
        click(QStringLiteral("historyCard_") + windows->currentWindow()->key());
        // The card pushes the same window's page again.
        QTRY_COMPARE(pages->property("pageCount").toInt(), 1);
        // Deleting the chat's configuration through the service, not through the UI, closes the
        // window; its page must be popped with it.
        ServiceLocator::instance().find<ChatHistoryService>()->deleteConfig(
            *windows->currentWindow()->aiController()->config());
        QTRY_COMPARE(pages->property("pageCount").toInt(), 0);

        // Warnings are taken before the reset and checked after it, as in the first test.
        const QStringList warnings = ui().closeAndTakeWarnings();
        m_session.reset();
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }
};

// Builds the application and runs initTestCase, then each test followed by cleanup, then
// cleanupTestCase.
QTEST_MAIN(TestMainRoad)
#include "test_mainroad.moc"
