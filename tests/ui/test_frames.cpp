// The frames: the window frame's three layouts (phone, the current chat window alone, three columns), resizing
// between them, "No Chat Window." and the config panel place, driven by a stand-in window controller; the login
// frame's notice slot above its page.
#include "uiharness.h"

#include "i18n/apptranslations.h"
#include "platform.h"

#include <QQmlProperty>
#include <QTest>

using namespace talvora;
using namespace talvora::uitest;

namespace {

// The frame's QML loaded on its own by emptyFrame, with no scene around it and so no window
// controller at all.
const QUrl kFrame(QStringLiteral("qrc:/qt/qml/Talvora/Shell/AppWindowFreamwork.qml"));
// Base URL for inline scenes, so that AppWindowFreamwork and AppLoginFreamwork resolve as types
// from the Shell directory.
const QUrl kShellDir(QStringLiteral("qrc:/qt/qml/Talvora/Shell/"));

// The frame with a stand-in controller (the window list, the current index, the panel flag) and simple views.
const QByteArray kScene = R"(
import QtQuick
import QtQuick.Controls
import Talvora.Common

Item {
    id: scene
    property int panelsMade: 0
    property alias controller: controller

    function setWindows(titles, index) {
        const list = []
        for (const t of titles)
            list.push({ "title": t })
        controller.chatWindowList = list
        controller.currentIndex = index
    }

    function pushPlainPage() { frame.pushPage(plainPage) }

    QtObject {
        id: controller
        property var chatWindowList: []
        property int currentIndex: 0
        property bool panelOpen: false
        signal pushChatWindow(int index)
    }

    // A full page of its own (like the discover page): no chat window behind it.
    Component {
        id: plainPage
        Rectangle { objectName: "plainPage"; color: "#FAFAFA" }
    }

    AppWindowFreamwork {
        id: frame
        anchors.fill: parent
        windowController: controller
        chatListComponent: Component {
            Rectangle {
                objectName: "chatList"
                property QtObject windowController
                color: "#F4F7FC"
                Label { x: 16; y: 16; text: "Chat List"; font.pixelSize: 18; font.bold: true }
            }
        }
        chatWindowComponent: Component {
            Rectangle {
                objectName: "chatWindow"
                property QtObject windowController
                property var chatWindow
                property int windowIndex: -1
                color: "white"
                Label {
                    anchors.centerIn: parent
                    text: parent.chatWindow ? parent.chatWindow.title : ""
                    font.pixelSize: 20
                }
            }
        }
        configPanelComponent: Component {
            Rectangle {
                objectName: "configPanel"
                property var chatWindow
                property int serial: 0
                Component.onCompleted: serial = ++scene.panelsMade
                implicitWidth: 320
                color: "#EEF3FF"
                Label { x: 16; y: 16; text: "Config: " + (parent.chatWindow ? parent.chatWindow.title : "") }
            }
        }
    }
}
)";

QString titleOf(QObject *view)
{
    return view ? view->property("chatWindow").toMap().value(QStringLiteral("title")).toString() : QString();
}

// Replaces the stand-in controller's window list (one window per title) and current index.
bool setWindows(UiHarness &ui, const QStringList &titles, int index)
{
    // Calls the scene's QML function. Its parameters are untyped, so both arguments go as QVariant
    // and the QStringList arrives as a JS array. It returns false if the call fails. An empty list
    // with index -1 is how the tests model "no window left".
    return QMetaObject::invokeMethod(ui.root(), "setWindows", Q_ARG(QVariant, QVariant(titles)),
                                     Q_ARG(QVariant, QVariant(index)));
}

} // namespace

// Each test builds a fresh UiSession and loads its own scene. The tests that set a platform change
// a process-wide setting, which cleanup puts back.
class TestFrames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Remember the platform the process started with, because the tests switch it and later
        // tests must not inherit that choice.
        m_platform = currentPlatform();
        m_session = std::make_unique<UiSession>();
    }

    void cleanup()
    {
        // The session ends first so that warnings raised while tearing the scene down are
        // collected too. Platform and locale are restored before the verify, so a failed check
        // cannot skip the restoring.
        const QStringList warnings = endUiSession(m_session);
        setCurrentPlatform(m_platform);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }

    void layouts_data()
    {
        // Each row gives a platform and window size, the layout name the frame must pick, and the
        // list width and chat window geometry expected in scene pixels.
        QTest::addColumn<int>("platform");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("listWidth");   // 0: not shown
        QTest::addColumn<int>("windowX");     // -1: not shown
        QTest::addColumn<int>("windowWidth");
        // Wide desktop gives three columns. The list takes 250 px, the window starts right after
        // it at x = 250, and fills 1100 - 250 = 850 because the config panel is closed.
        QTest::newRow("windows wide") << int(Platform::Windows) << QSize(1100, 720) << "columns" << 250 << 250 << 850;
        // A window taller than wide drops the list: the chat window alone sits at x 0 and takes
        // the full 600 px.
        QTest::newRow("windows high") << int(Platform::Windows) << QSize(600, 800) << "window" << 0 << 0 << 600;
        // A square window also gets the single-window layout, not the columns.
        QTest::newRow("windows square") << int(Platform::Windows) << QSize(700, 700) << "window" << 0 << 0 << 700;
        QTest::newRow("linux wide") << int(Platform::Linux) << QSize(1100, 720) << "columns" << 250 << 250 << 850;
        // Mobile platforms use the phone layout at any size, with the list filling the width (420
        // here, 1100 for iOS below) and no chat window shown in the frame.
        QTest::newRow("android high") << int(Platform::Android) << QSize(420, 800) << "phone" << 420 << -1 << 0;
        QTest::newRow("ios wide") << int(Platform::IOS) << QSize(1100, 720) << "phone" << 1100 << -1 << 0;
    }

    void layouts()
    {
        QFETCH(int, platform);
        QFETCH(QSize, size);
        QFETCH(QString, layout);
        QFETCH(int, listWidth);
        QFETCH(int, windowX);
        QFETCH(int, windowWidth);
        // Set before loading so the frame has this platform from its first layout.
        setCurrentPlatform(Platform(platform));
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kScene, kShellDir, {}, size),
                 qPrintable(ui.errorString()));
        // Current index 1, not 0, so a passing title check shows the frame follows currentIndex
        // rather than just taking the first window.
        QVERIFY(setWindows(ui, {"Alpha", "Beta"}, 1));
        QObject *frame = ui.findObject(QStringLiteral("appWindowFreamwork"));
        QTRY_COMPARE(frame->property("layout").toString(), layout);
        // Checked on every row, phone included: the chat window view exists there too with the
        // current window, so the rows differ only in what is shown.
        QTRY_COMPARE(titleOf(ui.findItem(QStringLiteral("chatWindow"))), QStringLiteral("Beta"));

        QQuickItem *list = ui.findItem(QStringLiteral("chatList"));
        QQuickItem *window = ui.findItem(QStringLiteral("chatWindow"));
        // Shown-ness rather than existence separates the layouts, since in phone layout the chat
        // window view exists but is hidden.
        QCOMPARE(UiHarness::isShown(list), listWidth > 0);
        if (listWidth > 0)
            QCOMPARE(int(list->width()), listWidth);
        QCOMPARE(UiHarness::isShown(window), windowX >= 0);
        if (windowX >= 0) {
            // The x position in the scene, e.g. 250 in the columns layout, where the window starts
            // right after the list.
            QCOMPARE(int(window->mapToScene(QPointF(0, 0)).x()), windowX);
            QCOMPARE(int(window->width()), windowWidth);
            QCOMPARE(titleOf(window), QStringLiteral("Beta"));
        }
        ui.settle(100);
        // Data tags become file names with spaces swapped, e.g. "windows wide" gives the picture
        // windowframe_columns_windows_wide.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        QVERIFY(!ui.screenshot(QStringLiteral("windowframe_") + layout + "_" + tag).isEmpty());
    }

    // From wide to high and back: the list and the panel go and come back, the current window stays.
    void resizingSwitchesLayouts()
    {
        setCurrentPlatform(Platform::Windows);
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kScene, kShellDir, {}, QSize(1100, 720)),
                 qPrintable(ui.errorString()));
        QVERIFY(setWindows(ui, {"Alpha", "Beta"}, 1));
        QObject *controller = ui.root()->property("controller").value<QObject *>();
        // With the panel open the middle column shrinks by its implicitWidth: 1100 - 250 - 320 =
        // 530 for the chat window.
        controller->setProperty("panelOpen", true);
        QObject *frame = ui.findObject(QStringLiteral("appWindowFreamwork"));
        QTRY_VERIFY(UiHarness::isShown(ui.findItem(QStringLiteral("configPanel"))));
        QTRY_COMPARE(titleOf(ui.findItem(QStringLiteral("chatWindow"))), QStringLiteral("Beta"));
        QQuickItem *window = ui.findItem(QStringLiteral("chatWindow"));
        QCOMPARE(int(window->width()), 1100 - 250 - 320);
        ui.settle(100);
        QVERIFY(!ui.screenshot(QStringLiteral("windowframe_columns_panel")).isEmpty());

        // 700 x 900 is taller than wide, so the frame must switch to the single-window layout.
        ui.window()->resize(700, 900);
        QTRY_COMPARE(frame->property("layout").toString(), QStringLiteral("window"));
        QVERIFY(!UiHarness::isShown(ui.findItem(QStringLiteral("chatList"))));
        QVERIFY(!UiHarness::isShown(ui.findItem(QStringLiteral("configPanel"))));
        // The very same view object: a layout change keeps the chat window's view instead of
        // making a new one.
        QCOMPARE(ui.findItem(QStringLiteral("chatWindow")), window);
        // Polled, because the width follows the resize only once the layout has settled.
        QTRY_COMPARE(int(window->width()), 700);
        QCOMPARE(window->mapToScene(QPointF(0, 0)).x(), 0.0);
        ui.settle(100);
        QVERIFY(!ui.screenshot(QStringLiteral("windowframe_window_resized")).isEmpty());

        // Back to wide. panelOpen is still true, so the panel must return by itself and the window
        // gets 1200 - 250 - 320 = 630.
        ui.window()->resize(1200, 700);
        QTRY_COMPARE(frame->property("layout").toString(), QStringLiteral("columns"));
        QVERIFY(UiHarness::isShown(ui.findItem(QStringLiteral("chatList"))));
        QVERIFY(UiHarness::isShown(ui.findItem(QStringLiteral("configPanel"))));
        QCOMPARE(titleOf(ui.findItem(QStringLiteral("chatWindow"))), QStringLiteral("Beta"));
        QTRY_COMPARE(int(ui.findItem(QStringLiteral("chatWindow"))->width()), 1200 - 250 - 320);
    }

    // The panel follows the current window, made afresh on each switch; without a window the place is empty.
    void configPanelPlace()
    {
        setCurrentPlatform(Platform::Windows);
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kScene, kShellDir, {}, QSize(1100, 720)),
                 qPrintable(ui.errorString()));
        QObject *scene = ui.root();
        QObject *controller = scene->property("controller").value<QObject *>();
        // Lambdas look the items up anew each time, because the panel is destroyed and recreated
        // and a stored pointer would go stale.
        auto panel = [&] { return ui.findItem(QStringLiteral("configPanel")); };
        auto noWindowText = [&] { return ui.findItem(QStringLiteral("noChatWindowText")); };

        QVERIFY(setWindows(ui, {"Alpha", "Beta"}, 0));
        // Checked right after setting the windows: with panelOpen false at start there is no panel
        // object at all, not just a hidden one.
        QVERIFY(!panel());
        controller->setProperty("panelOpen", true);
        QTRY_COMPARE(titleOf(panel()), QStringLiteral("Alpha"));
        // serial comes from the scene's panelsMade counter, bumped in each panel's onCompleted. A
        // larger serial after the switch proves a new instance rather than the old one retitled.
        const int first = panel()->property("serial").toInt();

        controller->setProperty("currentIndex", 1);
        QTRY_COMPARE(titleOf(panel()), QStringLiteral("Beta"));
        QVERIFY(panel()->property("serial").toInt() > first);
        QCOMPARE(titleOf(ui.findItem(QStringLiteral("chatWindow"))), QStringLiteral("Beta"));

        // The last window closes: the place is empty and the middle says so.
        QVERIFY(setWindows(ui, {}, -1));
        // Polled, since the panel and the window view go away only after the bindings react to the
        // empty list.
        QTRY_VERIFY(!panel());
        QTRY_VERIFY(!ui.findItem(QStringLiteral("chatWindow")));
        QVERIFY(UiHarness::isShown(noWindowText()));
        QCOMPARE(noWindowText()->property("text").toString(), QStringLiteral("No Chat Window."));
        QQuickItem *middle = ui.findItem(QStringLiteral("chatWindowPlace"));
        // The empty middle keeps its column width, 1100 - 250 = 850, now that the panel is gone as
        // well.
        QCOMPARE(int(middle->width()), 1100 - 250);
        // The label's centre is mapped into the middle's coordinates and must lie within 1 px of
        // the middle's centre on both axes, allowing for rounding.
        const QPointF centre = noWindowText()->mapToItem(
            middle, QPointF(noWindowText()->width() / 2, noWindowText()->height() / 2));
        QVERIFY(qAbs(centre.x() - middle->width() / 2) <= 1 && qAbs(centre.y() - middle->height() / 2) <= 1);

        // A new chat: the panel shows again, for it.
        QVERIFY(setWindows(ui, {"Gamma"}, 0));
        QTRY_COMPARE(titleOf(panel()), QStringLiteral("Gamma"));
        // With a window back, the "No Chat Window." text is hidden again.
        QVERIFY(!UiHarness::isShown(noWindowText()));

        controller->setProperty("panelOpen", false);
        // Closing the panel destroys it rather than hiding it.
        QTRY_VERIFY(!panel());
    }

    // Pushed pages on every layout: a chat window's page goes when its window closes; a page of its own (no chat
    // window) stays through changes of the window list until Escape takes it off.
    void pushedPages_data()
    {
        // Sizes cover the columns, window and phone layouts, so page handling is checked on each.
        QTest::addColumn<int>("platform");
        QTest::addColumn<QSize>("size");
        QTest::newRow("linux wide") << int(Platform::Linux) << QSize(1100, 720);
        QTest::newRow("linux high") << int(Platform::Linux) << QSize(600, 800);
        QTest::newRow("android") << int(Platform::Android) << QSize(420, 800);
        QTest::newRow("windows wide") << int(Platform::Windows) << QSize(1100, 720);
    }

    void pushedPages()
    {
        QFETCH(int, platform);
        QFETCH(QSize, size);
        setCurrentPlatform(Platform(platform));
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kScene, kShellDir, {}, size), qPrintable(ui.errorString()));
        QVERIFY(setWindows(ui, {"Alpha", "Beta"}, 0));
        QObject *controller = ui.root()->property("controller").value<QObject *>();
        // The frame's page stack. Its pageCount and currentItem are read as plain properties.
        QObject *pages = ui.findObject(QStringLiteral("framePages"));
        auto pageCount = [pages] { return pages->property("pageCount").toInt(); };
        auto top = [pages] { return pages->property("currentItem").value<QQuickItem *>(); };

        QVERIFY(QMetaObject::invokeMethod(controller, "pushChatWindow", Q_ARG(int, 1)));
        QTRY_COMPARE(pageCount(), 1);
        QCOMPARE(titleOf(top()), QStringLiteral("Beta"));
        // The new list has only Alpha, so Beta's page must be dropped with it.
        QVERIFY(setWindows(ui, {"Alpha"}, 0)); // Beta closes, its page with it
        QTRY_COMPARE(pageCount(), 0);

        QVERIFY(QMetaObject::invokeMethod(ui.root(), "pushPlainPage"));
        // Pushing a plain page is immediate, so no polling is needed.
        QCOMPARE(pageCount(), 1);
        QCOMPARE(top()->objectName(), QStringLiteral("plainPage"));
        QVERIFY(UiHarness::isShown(top()));
        // A pushed page fills the whole window on every layout, e.g. 420 x 800 on the Android row.
        QCOMPARE(top()->size(), QSizeF(size));
        // The window list empties and then refills: a page not tied to a window must survive both
        // changes.
        QVERIFY(setWindows(ui, {}, -1));
        QVERIFY(setWindows(ui, {"Gamma"}, 0));
        // A fixed wait instead of a poll, because the check is that nothing changes; the wait
        // gives any wrongful pop time to happen.
        ui.settle(100);
        QCOMPARE(pageCount(), 1);
        QCOMPARE(top()->objectName(), QStringLiteral("plainPage"));

        // Escape on the window takes the top page off the stack.
        QTest::keyClick(ui.window(), Qt::Key_Escape);
        QTRY_COMPARE(pageCount(), 0);
        // Only needs the page not to be shown, so a page lingering during its exit does not fail
        // the check.
        QVERIFY(!ui.findShownItem(QStringLiteral("plainPage")));
    }

    // A chat window pushed as a page (compact layouts) has no second view under it in the middle column: the column
    // makes its view again once the page goes. A page of its own leaves the column's view as it is. Nothing of the
    // frame under a page is drawn meanwhile.
    void pagesCoverTheFrame()
    {
        // The same Linux 1100 x 720 setup the layouts table expects to come out as three columns.
        setCurrentPlatform(Platform::Linux);
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kScene, kShellDir, {}, QSize(1100, 720)), qPrintable(ui.errorString()));
        QVERIFY(setWindows(ui, {"Alpha", "Beta"}, 1));
        QObject *controller = ui.root()->property("controller").value<QObject *>();
        QObject *pages = ui.findObject(QStringLiteral("framePages"));
        auto pageCount = [pages] { return pages->property("pageCount").toInt(); };
        QQuickItem *column = ui.findItem(QStringLiteral("chatWindowPlace"));
        QQuickItem *list = ui.findItem(QStringLiteral("chatListPlace"));
        // The column's view property holds the chat window view it currently owns, or null once it
        // has let it go.
        auto columnView = [column] { return column->property("view").value<QQuickItem *>(); };
        QTRY_COMPARE(titleOf(columnView()), QStringLiteral("Beta"));

        // The current window pushed as a page: the column lets its view go.
        QVERIFY(QMetaObject::invokeMethod(controller, "pushChatWindow", Q_ARG(int, 1)));
        QTRY_COMPARE(pageCount(), 1);
        // While the page shows Beta, the column gives up its own view, so exactly one chat window
        // view is shown below.
        QTRY_VERIFY(!columnView());
        const QList<QQuickItem *> shown = ui.findShownItems(QStringLiteral("chatWindow"));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(titleOf(shown.first()), QStringLiteral("Beta"));
        // Both the list and the column are hidden while a page covers the frame.
        QVERIFY(!UiHarness::isShown(list));
        QVERIFY(!UiHarness::isShown(column));
        ui.settle(100);
        QVERIFY(!ui.screenshot(QStringLiteral("windowframe_pushed_window")).isEmpty());

        // The page goes: the column shows the window again, beside the list.
        QTest::keyClick(ui.window(), Qt::Key_Escape);
        QTRY_COMPARE(pageCount(), 0);
        QTRY_COMPARE(titleOf(columnView()), QStringLiteral("Beta"));
        QVERIFY(UiHarness::isShown(columnView()));
        QVERIFY(UiHarness::isShown(list));

        // A page of its own: the column's view stays (hidden under the page) and shows again as it was.
        QQuickItem *view = columnView();
        QVERIFY(QMetaObject::invokeMethod(ui.root(), "pushPlainPage"));
        QCOMPARE(pageCount(), 1);
        // The column's view is kept but hidden; the fixed wait below confirms the column does not
        // rebuild it while the page is up.
        QVERIFY(!UiHarness::isShown(view));
        QVERIFY(!UiHarness::isShown(list));
        ui.settle(50);
        QCOMPARE(columnView(), view);
        QTest::keyClick(ui.window(), Qt::Key_Escape);
        QTRY_COMPARE(pageCount(), 0);
        // After Escape the column shows the same instance again; nothing was recreated.
        QCOMPARE(columnView(), view);
        QVERIFY(UiHarness::isShown(view));
    }

    // What a user sees today: the frame without a window controller, in English and Chinese.
    void emptyFrame_data()
    {
        // Each row gives a locale and the text the no-window label must show in it.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << "en_US" << "No Chat Window.";
        // The expected translation in Chinese.
        QTest::newRow("zh") << "zh_CN" << QString::fromUtf8("没有对话窗口。");
    }

    void emptyFrame()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        setCurrentPlatform(Platform::Windows);
        // The locale is set before loading so the label is translated when it is created. Cleanup
        // sets English back.
        Translator::instance().setLocale(QLocale(locale));
        UiHarness &ui = m_session->ui;
        // Loaded without a controller, the frame has no windows, so only the no-window text can
        // fill the middle.
        QVERIFY2(ui.load(kFrame), qPrintable(ui.errorString()));
        QQuickItem *label = ui.findItem(QStringLiteral("noChatWindowText"));
        QVERIFY(UiHarness::isShown(label));
        QCOMPARE(label->property("text").toString(), text);
        ui.settle(100);
        // The picture's name carries the locale, e.g. windowframe_empty_en_US.
        QVERIFY(!ui.screenshot(QStringLiteral("windowframe_empty_") + locale).isEmpty());
    }

    // Signed out, the login frame shows the login page; a notice given to its slot lies above it and takes the taps.
    void noticeSlotCoversTheLoginPage()
    {
        UiHarness &ui = m_session->ui;
        // An inline login frame with a notice component whose MouseArea counts the taps it gets.
        const QByteArray scene = R"(
import QtQuick
AppLoginFreamwork {
    noticeOverlay: Component {
        Rectangle {
            objectName: "notice"
            color: "#80000000"
            property int taps: 0
            MouseArea { anchors.fill: parent; onClicked: parent.taps++ }
        }
    }
}
)";
        // No size given, so the harness's default window size applies.
        QVERIFY2(ui.loadData(scene, kShellDir), qPrintable(ui.errorString()));
        QObject *frame = ui.root();
        // With no session in this test, the frame's shown property must read "login".
        QCOMPARE(frame->property("shown").toString(), QStringLiteral("login"));
        QTRY_VERIFY(ui.findShownItem(QStringLiteral("loginPage")));
        QQuickItem *notice = ui.findShownItem(QStringLiteral("notice"));
        QVERIFY(notice);
        // The notice is as large as the window's content, so it covers the login page everywhere.
        QCOMPARE(notice->size(), ui.window()->contentItem()->size());
        // A tap reaching the notice, counted as 1, shows it lies above the page and takes the
        // input.
        ui.click(notice);
        QTRY_COMPARE(notice->property("taps").toInt(), 1);
    }

private:
    // Created in init and handed to endUiSession in cleanup, so each test gets a scene of its own.
    std::unique_ptr<UiSession> m_session;
    // Overwritten in init with the platform current at that moment.
    Platform m_platform = Platform::Linux;
};

// Runs every private slot as a test. The moc include is needed because the Q_OBJECT class lives in
// this .cpp file.
QTEST_MAIN(TestFrames)
#include "test_frames.moc"
