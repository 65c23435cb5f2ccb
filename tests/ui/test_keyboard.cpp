// The keyboard across the signed-in screens against the dev backend, in the whole program: the chat input takes the
// focus when a chat is opened, switched to or created; Tab and Shift+Tab reach the chat list's cards, its bottom
// buttons, the header and the toolbar, each with a visible focus mark, and Enter or Space works the focused one;
// on compact layouts Escape closes the translation row first and then takes a pushed chat page away, and only a
// pushed page has a back arrow; a long translation leaves the input in view.
#include "backendservices.h"

#include "appcoreservice.h"
#include "chat/baseaicontroller.h"
#include "chathistoryservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "platform.h"
#include "support/devcontrol.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"
#include "windowcontroller.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace talvora;
using namespace talvora::uitest;

namespace {

const QUrl kRootApp(QStringLiteral("qrc:/qt/qml/Talvora/Shell/RootApp.qml"));
constexpr int kBackendTimeout = 20000;

// The chat window view (the frame's column or a pushed page) that holds `item`, or nullptr.
QQuickItem *chatWindowOf(QQuickItem *item)
{
    for (QQuickItem *i = item; i; i = i->parentItem()) {
        if (i->objectName() == QLatin1String("chatWindow"))
            return i;
    }
    return nullptr;
}

QString windowKeyOf(QQuickItem *view)
{
    QObject *window = view ? view->property("chatWindow").value<QObject *>() : nullptr;
    QObject *controller = window ? window->property("aiController").value<QObject *>() : nullptr;
    return controller ? controller->property("uniqueKey").toString() : QString();
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BackendSession> m_session;
    std::unique_ptr<QTemporaryDir> m_boxes;
    Platform m_platform = Platform::Linux;

    UiHarness &ui() { return m_session->ui; }
    static WindowController *windows() { return ServiceLocator::instance().tryFind<WindowController>(); }
    static ChatHistoryService *history() { return ServiceLocator::instance().tryFind<ChatHistoryService>(); }

    // A new user, signed in, in front of the window frame.
    bool showChatList(Platform platform, QSize size)
    {
        setCurrentPlatform(platform);
        if (!m_session->services.signUpFreshUser(QStringLiteral("keyboard"), kBackendTimeout))
            return false;
        if (!ui().load(kRootApp)) {
            qWarning() << ui().errorString();
            return false;
        }
        ui().window()->resize(size);
        if (!QTest::qWaitFor([this] { return ui().findShownItem(QStringLiteral("appWindowFreamwork")) != nullptr; },
                             kBackendTimeout))
            return false;
        if (!QTest::qWaitFor([] { return history() && history()->configs().size() == 4; }, kBackendTimeout))
            return false;
        ui().settle(100);
        return true;
    }

    QQuickItem *focused() { return ui().window()->activeFocusItem(); }
    QString focusedName() { return focused() ? focused()->objectName() : QStringLiteral("<none>"); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(ui().window(), key, modifiers);
    }

    // The chat input has the keyboard, inside the view of the chat window with that key.
    bool inputFocusedFor(const QString &key)
    {
        return QTest::qWaitFor([&] {
            return focusedName() == QLatin1String("chatInputField") && windowKeyOf(chatWindowOf(focused())) == key
                   && UiHarness::isShown(focused());
        });
    }

    static QString currentKey()
    {
        ChatWindow *window = windows() ? windows()->currentWindow() : nullptr;
        return window ? window->key() : QString();
    }

    void shot(const QString &name)
    {
        ui().settle(150);
        QVERIFY(!ui().screenshot(QStringLiteral("keyboard_") + name).isEmpty());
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
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(test::resetDevKnobs());
        m_session = std::make_unique<BackendSession>();
        QVERIFY2(m_session->services.configured, "start the dev backend and load its backend.env");
    }

    void cleanup()
    {
        const QStringList warnings = m_session->ui.closeAndTakeWarnings();
        m_session.reset();
        test::resetDevKnobs();
        setCurrentPlatform(m_platform);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }

    // Desktop layout: the input follows every chat that is created, opened or switched to, by mouse and by keyboard;
    // one round of Tab visits every card, the bottom buttons, the header's button and the toolbar, each showing the
    // focus, and Shift+Tab goes back the same way.
    void focusFollowsTheChatAndTabReachesEveryControl()
    {
        QVERIFY(showChatList(Platform::Windows, QSize(1100, 720)));
        const QStringList keys = [] {
            QStringList out;
            for (const auto &config : history()->configs())
                out << config->uniqueKey();
            return out;
        }();

        // Created from the bottom bar.
        ui().click(ui().findShownItem(QStringLiteral("navNewChat")));
        QTRY_VERIFY(!currentKey().isEmpty());
        QVERIFY2(inputFocusedFor(currentKey()), qPrintable(focusedName()));
        const QString created = currentKey();

        // Switched to by a click on a History card.
        ui().click(ui().findShownItem(QStringLiteral("historyCard_") + keys.at(1)));
        QTRY_COMPARE(currentKey(), keys.at(1));
        QVERIFY2(inputFocusedFor(keys.at(1)), qPrintable(focusedName()));

        // One round of Tab from the input, once the list has re-sorted (500 ms after a chat is opened).
        ui().settle(700);
        QStringList visited;
        QStringList unmarked;
        for (int i = 0; i < 60; ++i) {
            press(Qt::Key_Tab);
            ui().settle(10);
            visited << focusedName();
            if (!UiHarness::showsFocus(focused()))
                unmarked << focusedName();
            if (focusedName() == QLatin1String("chatInputField"))
                break;
        }
        QCOMPARE(visited.constLast(), QStringLiteral("chatInputField"));
        // The History cards as the list shows them, top to bottom.
        QStringList expected;
        QObject *list = ui().findObject(QStringLiteral("chatListBody"));
        QCOMPARE(list->property("count").toInt(), int(history()->configs().size()));
        for (int i = 0; i < list->property("count").toInt(); ++i) {
            QQuickItem *card = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, card), Q_ARG(int, i));
            expected << (card ? card->objectName() : QStringLiteral("<missing>"));
        }
        const int presets = ServiceLocator::instance().find<AppCoreService>()->property("popularList").toList().size();
        QVERIFY(presets > 0);
        for (int i = 0; i < presets; ++i)
            expected << QStringLiteral("fastGenerateCard_%1").arg(i);
        expected << QStringLiteral("navNewChat") << QStringLiteral("navDiscover") << QStringLiteral("navSetting")
                 << QStringLiteral("chatWindowConfigButton") << QStringLiteral("cancelButton")
                 << QStringLiteral("newChatButton") << QStringLiteral("translateButton")
                 << QStringLiteral("chatInputField");
        // Every named control in this order (others may come between them).
        int at = 0;
        for (const QString &name : std::as_const(visited)) {
            if (at < expected.size() && name == expected.at(at))
                ++at;
        }
        QVERIFY2(at == expected.size(), qPrintable(QStringLiteral("missing %1 of %2 in: %3")
                                                       .arg(expected.value(at), expected.join(QLatin1Char(' ')),
                                                            visited.join(QLatin1Char(' ')))));
        QVERIFY2(unmarked.isEmpty(), qPrintable(QStringLiteral("no focus mark: ") + unmarked.join(QLatin1Char(' '))));

        // Shift+Tab from the input goes back to the toolbar; a focused button works with Space.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedName(), QStringLiteral("translateButton"));
        shot(QStringLiteral("toolbar_focus"));

        // Enter on a focused History card opens its chat, and the input takes the keyboard.
        for (int i = 0; i < 60 && focusedName() != QStringLiteral("historyCard_") + keys.at(2); ++i)
            press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("historyCard_") + keys.at(2));
        shot(QStringLiteral("card_focus"));
        press(Qt::Key_Return);
        QTRY_COMPARE(currentKey(), keys.at(2));
        QVERIFY2(inputFocusedFor(keys.at(2)), qPrintable(focusedName()));

        // Space on the focused "New Chat" of the bottom bar creates a chat, which takes the keyboard.
        const int before = windows()->chatWindowList()->count();
        for (int i = 0; i < 60 && focusedName() != QLatin1String("navNewChat"); ++i)
            press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("navNewChat"));
        shot(QStringLiteral("navbutton_focus"));
        press(Qt::Key_Space);
        QTRY_COMPARE(windows()->chatWindowList()->count(), before + 1);
        QVERIFY(currentKey() != created);
        QVERIFY2(inputFocusedFor(currentKey()), qPrintable(focusedName()));
    }

    // Compact layout: a chat opened from the list is pushed as a page that has the keyboard and the only back arrow;
    // Escape first closes the translation row, then takes the page away, and the keyboard goes to the chat window
    // it uncovers, which has no back arrow.
    void escapeAndTheBackArrowOnPushedPages()
    {
        const QSize size(1100, 720);
        QVERIFY(showChatList(Platform::Linux, size));
        QObject *pages = ui().findObject(QStringLiteral("framePages"));
        QVERIFY(pages);
        const QString key = history()->configs().at(0)->uniqueKey();

        ui().click(ui().findShownItem(QStringLiteral("historyCard_") + key));
        QTRY_COMPARE(pages->property("pageCount").toInt(), 1);
        QPointer<QQuickItem> page = pages->property("currentItem").value<QQuickItem *>();
        QVERIFY(page);
        QVERIFY2(inputFocusedFor(key), qPrintable(focusedName()));
        QCOMPARE(chatWindowOf(focused()), page);
        auto backOf = [](QQuickItem *view) {
            return view ? view->findChild<QQuickItem *>(QStringLiteral("chatWindowBackButton")) : nullptr;
        };
        QVERIFY(UiHarness::isShown(backOf(page)));

        // Escape: the row closes, the page stays.
        ui().typeText(focused(), QStringLiteral("Bonjour"));
        auto inPage = [&](const char *name) { return page->findChild<QQuickItem *>(QString::fromLatin1(name)); };
        ui().click(inPage("translateButton"));
        QTRY_VERIFY(UiHarness::isShown(inPage("translationResultRow")));
        inPage("chatInputField")->forceActiveFocus();
        press(Qt::Key_Escape);
        QTRY_VERIFY(!UiHarness::isShown(inPage("translationResultRow")));
        QCOMPARE(pages->property("pageCount").toInt(), 1);

        // Escape again: the page goes; the chat window of the frame has the keyboard and no back arrow.
        press(Qt::Key_Escape);
        QTRY_COMPARE(pages->property("pageCount").toInt(), 0);
        QVERIFY2(inputFocusedFor(key), qPrintable(focusedName()));
        QQuickItem *column = chatWindowOf(focused());
        QVERIFY(column && column != page.data());
        QVERIFY(backOf(column));
        QVERIFY(!UiHarness::isShown(backOf(column)));
        shot(QStringLiteral("after_pop"));

        // Escape with no page left changes nothing.
        press(Qt::Key_Escape);
        QCOMPARE(pages->property("pageCount").toInt(), 0);
        QCOMPARE(currentKey(), key);
    }

    // However long a translation, the row scrolls inside a bounded height: the toolbar, the input and a good part
    // of the message list stay in view, in both layouts, from small windows to large ones.
    void longTranslationKeepsTheInputInView_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("locale");
        const int linux_ = int(Platform::Linux);
        const int windows = int(Platform::Windows);
        QTest::newRow("compact 400x700 en") << linux_ << QSize(400, 700) << "en_US";
        QTest::newRow("compact 900x500 zh") << linux_ << QSize(900, 500) << "zh_CN";
        QTest::newRow("compact 1100x720 en") << linux_ << QSize(1100, 720) << "en_US";
        QTest::newRow("desktop 900x500 en") << windows << QSize(900, 500) << "en_US";
        QTest::newRow("desktop 1100x720 zh") << windows << QSize(1100, 720) << "zh_CN";
        QTest::newRow("desktop 1920x1080 en") << windows << QSize(1920, 1080) << "en_US";
    }

    void longTranslationKeepsTheInputInView()
    {
        QFETCH(int, platform);
        QFETCH(QSize, size);
        QFETCH(QString, locale);
        Translator::instance().setLocale(QLocale(locale));
        QVERIFY(showChatList(Platform(platform), size));
        QVERIFY(windows()->createChat());
        QTRY_VERIFY(!currentKey().isEmpty());
        QVERIFY2(inputFocusedFor(currentKey()), qPrintable(focusedName()));
        QQuickItem *view = chatWindowOf(focused());

        std::string answer;
        for (int i = 0; i < 40; ++i)
            answer += "This is line " + std::to_string(i) + " of a long translation.\n";
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/provider"),
                                  {{"answer", answer}, {"pieces", 4}, {"chunkDelayMs", 1}})
                     .is_null());
        ui().typeText(focused(), QStringLiteral("Bonjour tout le monde"));
        auto inView = [&](const char *name) { return view->findChild<QQuickItem *>(QString::fromLatin1(name)); };
        ui().click(inView("translateButton"));
        QQuickItem *row = inView("translationResultRow");
        QTRY_VERIFY(row && UiHarness::isShown(row));
        QTRY_COMPARE(row->property("reply").toString(), QString::fromStdString(answer));
        ui().settle(100);
        const qreal windowHeight = ui().window()->height();
        for (const char *name : {"chatInputToolbar", "inputCard", "translationResultRow"}) {
            QQuickItem *item = inView(name);
            const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            QVERIFY2(rect.top() >= 0 && rect.bottom() <= windowHeight, name);
        }
        QQuickItem *list = inView("chatMessageList");
        QVERIFY2(list->height() >= windowHeight * 0.3, qPrintable(QString::number(list->height())));
        QQuickItem *scroll = inView("translationScroll");
        QVERIFY(scroll->property("contentHeight").toReal() > scroll->height());
        // The focus on the toolbar, for the picture.
        inView("translateButton")->forceActiveFocus(Qt::TabFocusReason);
        shot(QStringLiteral("long_translation_%1_%2x%3_%4")
                 .arg(platform == int(Platform::Linux) ? "compact" : "desktop")
                 .arg(size.width())
                 .arg(size.height())
                 .arg(locale.left(2)));
    }
};

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
