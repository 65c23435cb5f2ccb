// The root view: the start-up gate waits for the services, then shows the login frame; the overlay shows the
// loading indicator and the toasts above every page.
#include "uiharness.h"

#include "maincontroller.h"
#include "notificationservice.h"

#include <QElapsedTimer>
#include <QQmlProperty>
#include <QTest>

using namespace talvora;
using namespace talvora::uitest;

namespace {

// Root QML document that the start-up gate tests and the toast timing tests load. It holds the
// start-up gate, the login frame and the overlay.
const QUrl kRootApp(QStringLiteral("qrc:/qt/qml/Talvora/Shell/RootApp.qml"));
// Base URL for `loadData`. The inline scene imports only QtQuick modules, so `ToastOverlay`
// resolves only as a component of the shell directory given here.
const QUrl kShellDir(QStringLiteral("qrc:/qt/qml/Talvora/Shell/"));

// An overlay above a button, to see which clicks get through.
const QByteArray kOverlayScene = R"(
import QtQuick
import QtQuick.Controls

Item {
    property int clicks: 0
    Button {
        objectName: "pageButton"
        x: 20; y: 20
        text: "Page"
        onClicked: parent.clicks++
    }
    ToastOverlay {
        anchors.fill: parent
    }
}
)";

} // namespace

// Each test function gets its own `UiSession`, so the ready flag and any toast or loading state
// never carry over from one test to the next.
class TestStartupGate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls `init` before every test function and before every data row, so each row also
    // starts with new services and a fresh window.
    void init() { m_session = std::make_unique<UiSession>(); }

    void cleanup()
    {
        // Ends the session and collects the QML warnings it logged; any warning fails the test
        // that just ran, including warnings raised during teardown.
        const QStringList warnings = endUiSession(m_session);
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }

    // Loads the root view before the services report ready, checks the waiting page, and then
    // flips the ready flag while the view is live.
    void gateWaitsForServices()
    {
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.load(kRootApp), qPrintable(ui.errorString()));
        QCOMPARE(ui.window()->title(), QStringLiteral("Talvora"));

        // Not ready: the login background with a spinner in its middle, no login frame.
        QQuickItem *background = ui.findItem(QStringLiteral("startupBackground"));
        QQuickItem *spinner = ui.findItem(QStringLiteral("startupSpinner"));
        QVERIFY(UiHarness::isShown(background));
        QVERIFY(UiHarness::isShown(spinner));
        QCOMPARE(QQmlProperty::read(spinner, QStringLiteral("running")).toBool(), true);
        // The spinner's centre is mapped into scene coordinates and rounded, then compared with
        // the window centre. The window centre uses integer division, so an 800x600 window must
        // give exactly (400, 300).
        const QPointF spinnerCentre = spinner->mapToScene(QPointF(spinner->width() / 2, spinner->height() / 2));
        QCOMPARE(spinnerCentre.toPoint(), QPoint(ui.window()->width() / 2, ui.window()->height() / 2));
        QQuickItem *picture = ui.findItem(QStringLiteral("loginBackgroundImage"));
        QVERIFY(picture);
        // Image decoding is asynchronous, so the status is polled until it becomes ready instead
        // of being read once.
        QTRY_COMPARE(QQmlProperty::read(picture, QStringLiteral("status")).toInt(), 1); // Image.Ready
        QCOMPARE(picture->size(), background->size());
        // `findItem` returns null here because the login frame is not created at all while the
        // gate waits.
        QVERIFY(!ui.findItem(QStringLiteral("appLoginFreamwork")));
        // `settle` lets animations run before the screenshot; an empty result means no image was
        // written.
        ui.settle(300);
        QVERIFY(!ui.screenshot(QStringLiteral("startupgate_waiting")).isEmpty());

        // Ready: the login frame replaces the gate's page for good. The login page takes over the picture the gate
        // decoded: it never shows without it.
        m_session->services.mainController->setServicesReady();
        // The switch to the login frame happens after `setServicesReady` returns, so the check
        // polls for it.
        QTRY_VERIFY(UiHarness::isShown(ui.findItem(QStringLiteral("appLoginFreamwork"))));
        QQuickItem *loginPicture = nullptr;
        // While the gate's page is still alive, two `loginBackgroundImage` items can be shown at
        // once. The loop keeps the one that is not the gate's; if several qualify, the last one
        // wins.
        for (QQuickItem *item : ui.findShownItems(QStringLiteral("loginBackgroundImage"))) {
            if (item != picture)
                loginPicture = item;
        }
        QVERIFY(loginPicture);
        // This is read without polling, because the login page must already be ready at the moment
        // it is first shown.
        QCOMPARE(QQmlProperty::read(loginPicture, QStringLiteral("status")).toInt(), 1);
        // The gate's page goes away (its items are deleted at the next turn of the event loop).
        QTRY_VERIFY(!ui.findItem(QStringLiteral("startupSpinner")));
        QVERIFY(!ui.findItem(QStringLiteral("startupBackground")));
        ui.settle(200);
        QVERIFY(!ui.screenshot(QStringLiteral("startupgate_ready")).isEmpty());
    }

    // The services are ready before the load, so the login frame must be shown as soon as `load`
    // returns, without polling. The gate's spinner and background must not exist at that point.
    void gateIsReadyAtOnceWhenServicesAre()
    {
        UiHarness &ui = m_session->ui;
        m_session->services.mainController->setServicesReady();
        QVERIFY2(ui.load(kRootApp), qPrintable(ui.errorString()));
        QVERIFY(UiHarness::isShown(ui.findItem(QStringLiteral("appLoginFreamwork"))));
        QVERIFY(!ui.findItem(QStringLiteral("startupSpinner")));
        QVERIFY(!ui.findItem(QStringLiteral("startupBackground")));
    }

    // The kind is stored as a plain int column and cast back to `ToastKind` in the test.
    void toastShowsForItsDuration_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::newRow("success") << int(NotificationService::ToastKind::Success) << QStringLiteral("Saved")
                                 << QStringLiteral("toast_success.svg");
        // The long error text checks that wrapping keeps the card within the 320-pixel width bound
        // checked below.
        QTest::newRow("error") << int(NotificationService::ToastKind::Error)
                               << QStringLiteral("Network Error. The server could not be reached, please try again.")
                               << QStringLiteral("toast_error.svg");
        QTest::newRow("info") << int(NotificationService::ToastKind::Info) << QStringLiteral("Copied")
                              << QStringLiteral("toast_info.svg");
    }

    void toastShowsForItsDuration()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QString, icon);
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.load(kRootApp), qPrintable(ui.errorString()));
        QObject *overlay = ui.findObject(QStringLiteral("toastOverlay"));
        QVERIFY(overlay);
        // The overlay takes its duration from NotificationService; this test shortens it.
        QCOMPARE(overlay->property("toastDuration").toInt(), m_session->services.notifications->toastDurationMs());
        // The default is 2000 ms. It is then overridden to 1000 ms so that each row finishes
        // sooner.
        QCOMPARE(overlay->property("toastDuration").toInt(), 2000);
        constexpr int duration = 1000;
        overlay->setProperty("toastDuration", duration);

        QQuickItem *card = ui.findItem(QStringLiteral("toastCard"));
        QVERIFY(card);
        QVERIFY(!UiHarness::isShown(card));

        // The clock starts before `showToast`, so the elapsed time covers the whole period the
        // card is shown.
        QElapsedTimer clock;
        clock.start();
        m_session->services.notifications->showToast(NotificationService::ToastKind(kind), text);
        QTRY_VERIFY(UiHarness::isShown(card));
        QCOMPARE(ui.findObject(QStringLiteral("toastText"))->property("text").toString(), text);
        QObject *iconImage = ui.findObject(QStringLiteral("toastIcon"));
        QVERIFY(iconImage->property("source").toUrl().toString().endsWith(icon));
        QTRY_COMPARE(iconImage->property("status").toInt(), 1); // Image.Ready
        // Centred in the window, above the gate's page.
        const QPointF centre = card->mapToScene(QPointF(card->width() / 2, card->height() / 2));
        // A one-pixel tolerance allows for an odd card width, whose centre falls on a half pixel.
        QVERIFY(qAbs(centre.x() - ui.window()->width() / 2.0) <= 1);
        QVERIFY(qAbs(centre.y() - ui.window()->height() / 2.0) <= 1);
        QVERIFY(card->width() <= 320);
        ui.settle(300);
        QVERIFY(UiHarness::isShown(card));
        QVERIFY(!ui.screenshot(QStringLiteral("toast_") + QString::fromLatin1(QTest::currentDataTag())).isEmpty());

        // The 3000 ms timeout leaves room beyond the 1000 ms duration for any hide transition.
        QTRY_VERIFY_WITH_TIMEOUT(!UiHarness::isShown(card), 3000);
        // An elapsed time under 1000 ms would mean the card hid before its duration ran out; the
        // message prints the measured time.
        QVERIFY2(clock.elapsed() >= duration, qPrintable(QString::number(clock.elapsed())));
    }

    void newToastRestartsTheDuration()
    {
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kOverlayScene, kShellDir), qPrintable(ui.errorString()));
        QObject *overlay = ui.findObject(QStringLiteral("toastOverlay"));
        // The duration is set to 600 ms. The first toast starts at about t=0 and the second at
        // about t=400. At about t=800 the first toast's 600 ms would be over, so a card still
        // shown proves that the timer restarted.
        overlay->setProperty("toastDuration", 600);
        QQuickItem *card = ui.findItem(QStringLiteral("toastCard"));
        NotificationService *notifications = m_session->services.notifications;

        notifications->showInfo(QStringLiteral("first"));
        QTRY_VERIFY(UiHarness::isShown(card));
        ui.settle(400);
        notifications->showError(QStringLiteral("second"));
        // The text is replaced at once, without polling, by the second call.
        QCOMPARE(ui.findObject(QStringLiteral("toastText"))->property("text").toString(), QStringLiteral("second"));
        // 400 ms later the first toast would be over; the second one still shows.
        ui.settle(400);
        QVERIFY(UiHarness::isShown(card));
        QTRY_VERIFY_WITH_TIMEOUT(!UiHarness::isShown(card), 3000);
    }

    // The rows cover: no status, so the status text is hidden; a status without the mask; and a
    // status with the mask.
    void loadingIndicator_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("mask");
        QTest::newRow("plain") << QString() << false;
        QTest::newRow("status") << QStringLiteral("Loading...") << false;
        QTest::newRow("status-mask") << QStringLiteral("Checking in, please wait") << true;
    }

    void loadingIndicator()
    {
        QFETCH(QString, status);
        QFETCH(bool, mask);
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kOverlayScene, kShellDir), qPrintable(ui.errorString()));
        QQuickItem *page = ui.findItem(QStringLiteral("pageButton"));
        QObject *scene = ui.root();
        NotificationService *notifications = m_session->services.notifications;

        // A first click before the indicator appears proves that the button is reachable, so a
        // missing click later can only come from the indicator.
        ui.click(page);
        QTRY_COMPARE(scene->property("clicks").toInt(), 1);

        notifications->showLoading(status, mask);
        QQuickItem *card = ui.findItem(QStringLiteral("loadingCard"));
        QTRY_VERIFY(UiHarness::isShown(card));
        QQuickItem *statusText = ui.findItem(QStringLiteral("loadingStatusText"));
        // The status text is shown exactly when the status is non-empty.
        QCOMPARE(UiHarness::isShown(statusText), !status.isEmpty());
        QCOMPARE(statusText->property("text").toString(), status);
        // This is polled because the mask's visibility may change over a transition.
        QTRY_COMPARE(UiHarness::isShown(ui.findItem(QStringLiteral("loadingMask"))), mask);
        ui.settle(300);
        QVERIFY(!ui.screenshot(QStringLiteral("loading_") + QString::fromLatin1(QTest::currentDataTag())).isEmpty());

        // The indicator is modal: the page gets no clicks while it shows.
        ui.click(page);
        // The wait gives a blocked click time to land; the count must still be 1.
        ui.settle(100);
        QCOMPARE(scene->property("clicks").toInt(), 1);

        // A toast takes its place, and the page is usable again while the toast shows.
        notifications->showSuccess(QStringLiteral("Great Success!"));
        // The success toast replaces the loading card, and the mask goes with it. The toast itself
        // must not block input, which the click count of 2 confirms.
        QTRY_VERIFY(!UiHarness::isShown(card));
        QTRY_VERIFY(!UiHarness::isShown(ui.findItem(QStringLiteral("loadingMask"))));
        QVERIFY(UiHarness::isShown(ui.findItem(QStringLiteral("toastCard"))));
        ui.click(page);
        QTRY_COMPARE(scene->property("clicks").toInt(), 2);
    }

    // Dismissing the loading indicator directly, with no toast, must hide both the card and the
    // mask and must not show a toast. The single click then counts as 1, because this test clicks
    // nothing earlier.
    void dismissedLoadingFreesThePage()
    {
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kOverlayScene, kShellDir), qPrintable(ui.errorString()));
        QQuickItem *page = ui.findItem(QStringLiteral("pageButton"));
        NotificationService *notifications = m_session->services.notifications;

        notifications->showLoading(QStringLiteral("Loading..."), true);
        QTRY_VERIFY(UiHarness::isShown(ui.findItem(QStringLiteral("loadingCard"))));
        notifications->dismissLoading();
        QTRY_VERIFY(!UiHarness::isShown(ui.findItem(QStringLiteral("loadingCard"))));
        QTRY_VERIFY(!UiHarness::isShown(ui.findItem(QStringLiteral("loadingMask"))));
        QVERIFY(!UiHarness::isShown(ui.findItem(QStringLiteral("toastCard"))));
        ui.click(page);
        QTRY_COMPARE(ui.root()->property("clicks").toInt(), 1);
    }

private:
    // Owned per test function: created in `init` and handed to `endUiSession` in `cleanup`.
    std::unique_ptr<UiSession> m_session;
};

// Generates `main` for this test class; the moc include is needed because the `Q_OBJECT` class is
// defined in this source file.
QTEST_MAIN(TestStartupGate)
#include "test_startupgate.moc"
