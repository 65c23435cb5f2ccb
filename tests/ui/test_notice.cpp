// The server notice through the program's root view against the dev backend, whose "getConfigs" answer each test
// sets: it shows only while "show" is the boolean true, over the login page before any sign-in and over the chat
// screens after one; its lines and buttons follow the map; the dimmed layer, "Close" and Escape close it (in `tips`
// and in appConfig alike); the link button opens http and https addresses only and leaves the notice open.
#include "backendservices.h"

#include "accountactions.h"
#include "appcoreservice.h"
#include "locator.h"
#include "platform.h"
#include "support/devcontrol.h"
#include "support/logcapture.h"
#include "time/timesource.h"
#include "windowcontroller.h"

#include <QTest>

using namespace talvora;
using namespace talvora::uitest;

namespace {

constexpr int kBackendTimeout = 20000;
const QUrl kRootApp(QStringLiteral("qrc:/qt/qml/Talvora/Shell/RootApp.qml"));

using OrderedJson = nlohmann::ordered_json;

const char kFullNotice[] = R"({"show": true, "title": "Maintenance tonight",
    "content": "The service pauses from 22:00 to 23:00 for an upgrade. Conversations you start before then are kept.",
    "allowClose": true, "buttonText": "Details", "buttonUrl": "https://status.example.test/tonight"})";

// The notice map with `changes` applied (a null value removes the key).
OrderedJson notice(const char *changes = "{}")
{
    OrderedJson tips = OrderedJson::parse(kFullNotice);
    const OrderedJson changed = OrderedJson::parse(changes);
    for (const auto &[key, value] : changed.items()) {
        if (value.is_null())
            tips.erase(key);
        else
            tips[key] = value;
    }
    return tips;
}

} // namespace

class TestNotice : public QObject {
    Q_OBJECT

private:
    BackendScreenFixture m_fixture;
    QList<QUrl> m_opened;
    bool m_openerAnswer = true;

    UiHarness &ui() { return m_fixture.session().ui; }
    BackendServices &services() { return m_fixture.session().services; }
    static AppCoreService *appCore() { return ServiceLocator::instance().tryFind<AppCoreService>(); }

    // The server sends `tips` with its configuration; the services start and the root view shows.
    bool showRoot(const OrderedJson &tips, QSize size = {1100, 720})
    {
        const OrderedJson merge{{"tips", tips}};
        if (test::devControl(QStringLiteral("POST"), QStringLiteral("/configs"), {{"merge", merge}}).is_null())
            return false;
        if (!services().startAndWait(kBackendTimeout))
            return false;
        return loadRoot(size);
    }

    bool loadRoot(QSize size = {1100, 720})
    {
        if (!ui().load(kRootApp)) {
            qWarning() << ui().errorString();
            return false;
        }
        ui().window()->resize(size);
        return QTest::qWaitFor([&] { return ui().findShownItem(QStringLiteral("appLoginFreamwork")) != nullptr; },
                               5000);
    }

    QQuickItem *card() { return ui().findShownItem(QStringLiteral("noticeCard")); }
    // True once a notice has come in fully (faded in, the card in place).
    bool noticeSettled()
    {
        QQuickItem *scope = ui().findShownItem(QStringLiteral("noticeScope"));
        return scope && scope->opacity() == 1.0;
    }
    QQuickItem *shownPart(const char *name) { return ui().findShownItem(QString::fromLatin1(name)); }

    // "show" of the notice map, read through `tips` and through appConfig.
    static QStringList showValues()
    {
        const Json tips = appCore()->tips();
        const Json config = appCore()->appConfig();
        return {QString::fromStdString(tips.value("show", Json()).dump()),
                QString::fromStdString(config["tips"].value("show", Json()).dump())};
    }

    void clickLayer()
    {
        QQuickItem *layer = shownPart("noticeLayer");
        QVERIFY(layer);
        ui().click(layer, QPointF(8, 8));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_fixture.initTestCase();
        AccountActions::setUrlOpener([this](const QUrl &url) {
            m_opened << url;
            return m_openerAnswer;
        });
    }

    void cleanupTestCase() { AccountActions::setUrlOpener(nullptr); }

    void init()
    {
        QVERIFY2(m_fixture.init(), "start the dev backend and load its backend.env");
        setCurrentPlatform(Platform::Windows);
        m_opened.clear();
        m_openerAnswer = true;
    }

    void cleanup() { TALVORA_VERIFY_NO_QML_WARNINGS(m_fixture.cleanup()); }

    // Over the login page before any sign-in: the lines and buttons the map asks for ("Close" at the left, the link
    // button at the right, a lone link button centred); a click on the dimmed layer closes the notice whatever
    // "allowClose" says.
    void noticeFollowsTheMap_data()
    {
        QTest::addColumn<QByteArray>("changes");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("title");
        QTest::addColumn<bool>("content");
        QTest::addColumn<bool>("close");
        QTest::addColumn<QString>("link"); // "", "right" or "centre"

        QTest::newRow("everything") << QByteArray("{}") << true << true << true << true << "right";
        QTest::newRow("show as the text true") << QByteArray(R"({"show": "true"})") << false << false << false
                                               << false << "";
        QTest::newRow("show false") << QByteArray(R"({"show": false})") << false << false << false << false << "";
        QTest::newRow("no allowClose") << QByteArray(R"({"allowClose": null})") << true << true << true << false
                                       << "centre";
        QTest::newRow("allowClose false, no link") << QByteArray(R"({"allowClose": false, "buttonText": null})")
                                                   << true << true << true << false << "";
        QTest::newRow("only Close") << QByteArray(R"({"buttonText": null})") << true << true << true << true << "";
        QTest::newRow("empty buttonText") << QByteArray(R"({"buttonText": ""})") << true << true << true << true
                                          << "";
        QTest::newRow("buttonText without an address") << QByteArray(R"({"buttonUrl": 42})") << true << true << true
                                                       << true << "";
        QTest::newRow("no title") << QByteArray(R"({"title": null})") << true << false << true << true << "right";
        QTest::newRow("no content") << QByteArray(R"({"content": null})") << true << true << false << true
                                    << "right";
    }

    void noticeFollowsTheMap()
    {
        QFETCH(QByteArray, changes);
        QFETCH(bool, shown);
        QFETCH(bool, title);
        QFETCH(bool, content);
        QFETCH(bool, close);
        QFETCH(QString, link);
        QVERIFY(showRoot(notice(changes.constData())));
        QTRY_VERIFY(ui().findShownItem(QStringLiteral("loginPage")));
        if (shown)
            QTRY_VERIFY(noticeSettled());
        ui().settle(100);
        if (!shown) {
            QVERIFY(!card());
            QVERIFY(!ui().findShownItem(QStringLiteral("noticeOverlay")));
            return;
        }
        QQuickItem *noticeCard = card();
        QVERIFY(noticeCard);
        QVERIFY(ui().findShownItem(QStringLiteral("loginPage")));
        const QSizeF window = ui().window()->contentItem()->size();
        QCOMPARE(shownPart("noticeLayer")->size(), window);
        QCOMPARE(noticeCard->width(), 600.0);
        const QPointF centre = noticeCard->mapToScene(QPointF(noticeCard->width() / 2, noticeCard->height() / 2));
        QVERIFY(qAbs(centre.x() - window.width() / 2) <= 1 && qAbs(centre.y() - window.height() / 2) <= 1);

        QQuickItem *titleLine = shownPart("noticeTitle");
        QQuickItem *contentLine = shownPart("noticeContent");
        QCOMPARE(titleLine != nullptr, title);
        QCOMPARE(contentLine != nullptr, content);
        if (title)
            QCOMPARE(titleLine->property("text").toString(), QStringLiteral("Maintenance tonight"));
        if (content)
            QVERIFY(contentLine->property("text").toString().startsWith(QLatin1String("The service pauses")));

        QQuickItem *closeButton = shownPart("noticeCloseButton");
        QQuickItem *linkButton = shownPart("noticeLinkButton");
        QCOMPARE(closeButton != nullptr, close);
        QCOMPARE(linkButton != nullptr, !link.isEmpty());
        if (close) {
            QCOMPARE(closeButton->property("text").toString(), QStringLiteral("Close"));
            QVERIFY(closeButton->mapToItem(noticeCard, QPointF()).x() <= 24);
        }
        if (!link.isEmpty()) {
            QCOMPARE(linkButton->property("text").toString(), QStringLiteral("Details"));
            const qreal left = linkButton->mapToItem(noticeCard, QPointF()).x();
            if (link == QLatin1String("right"))
                QVERIFY(qAbs(left + linkButton->width() - (noticeCard->width() - 24)) <= 1);
            else
                QVERIFY(qAbs(left + linkButton->width() / 2 - noticeCard->width() / 2) <= 1);
        }
        if (QByteArray(QTest::currentDataTag()) == "everything")
            QVERIFY(!ui().screenshot(QStringLiteral("notice_login")).isEmpty());

        // The layer closes it; the login page below got nothing.
        clickLayer();
        QTRY_VERIFY(!card());
        QCOMPARE(showValues(), (QStringList{"false", "false"}));
        QVERIFY(ui().findShownItem(QStringLiteral("loginPage")));
    }

    // "Close" and Escape close the notice too; the page below gets the keyboard back.
    void closeButtonAndEscape_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Close") << false;
        QTest::newRow("Escape") << true;
    }

    void closeButtonAndEscape()
    {
        QFETCH(bool, escape);
        QVERIFY(showRoot(notice()));
        QTRY_VERIFY(card());
        QCOMPARE(showValues(), (QStringList{"true", "true"}));
        if (escape)
            QTest::keyClick(ui().window(), Qt::Key_Escape);
        else
            ui().click(shownPart("noticeCloseButton"));
        QTRY_VERIFY(!card());
        QCOMPARE(showValues(), (QStringList{"false", "false"}));
    }

    // The link button opens http and https addresses and leaves the notice open; an address the platform cannot
    // open, and any other kind of address (never handed to the platform), log "Could not launch " and the address
    // and change nothing else.
    void linkButton_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("platformOpens");
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("https") << "https://status.example.test/tonight" << true << true;
        QTest::newRow("http that cannot be opened") << "http://status.example.test/" << false << true;
        QTest::newRow("file") << "file:///etc/passwd" << true << false;
        QTest::newRow("another scheme") << "talvora-update:run?now=1" << true << false;
        QTest::newRow("https without a host") << "https:///tonight" << true << false;
        QTest::newRow("not an address") << "status page" << true << false;
    }

    void linkButton()
    {
        QFETCH(QString, address);
        QFETCH(bool, platformOpens);
        QFETCH(bool, handedOver);
        m_openerAnswer = platformOpens;
        QVERIFY(showRoot(notice(QStringLiteral(R"({"buttonUrl": "%1"})").arg(address).toUtf8().constData())));
        QTRY_VERIFY(noticeSettled());
        ui().settle(50);
        test::LogCapture log;
        ui().click(shownPart("noticeLinkButton"));
        ui().settle(100);
        QCOMPARE(m_opened, handedOver ? QList<QUrl>{QUrl(address)} : QList<QUrl>{});
        QCOMPARE(log.contains(QStringLiteral("Could not launch ") + address), !(handedOver && platformOpens));
        QVERIFY(card());
        QCOMPARE(showValues(), (QStringList{"true", "true"}));
    }

    // A failed "getConfigs" leaves `tips` empty: no notice in that run.
    void failedConfigurationShowsNoNotice()
    {
        setTimeSource(std::make_shared<AcceleratedTimeSource>(1000.0));
        const OrderedJson merge{{"tips", notice()}};
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/configs"), {{"merge", merge}, {"fail", true}})
                     .is_null());
        QVERIFY(services().startAndWait(kBackendTimeout));
        setTimeSource(nullptr);
        QVERIFY(loadRoot());
        QTRY_VERIFY(ui().findShownItem(QStringLiteral("loginPage")));
        ui().settle(300);
        QVERIFY(appCore()->tips().empty());
        QVERIFY(!card());
    }

    // After a sign-in the notice lies over the chat screens: it keeps the keyboard (typing reaches nothing below,
    // Tab stays on its button) and takes the clicks meant for them; once it closes, the chat window's input, which
    // took the keyboard meanwhile, has it.
    void noticeOverTheChatScreens_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("click") << false;
        QTest::newRow("Escape") << true;
    }

    void noticeOverTheChatScreens()
    {
        QFETCH(bool, escape);
        const OrderedJson merge{{"tips", notice(R"({"allowClose": false})")}};
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/configs"), {{"merge", merge}}).is_null());
        QVERIFY(services().signUpFreshUser(QStringLiteral("notice"), kBackendTimeout));
        QVERIFY(loadRoot());
        QTRY_VERIFY(ui().findShownItem(QStringLiteral("appWindowFreamwork")));
        QTRY_VERIFY(ui().findShownItem(QStringLiteral("chatInputField")));
        QTRY_VERIFY(noticeSettled());
        ui().settle(100);
        if (!escape) {
            QVERIFY(!ui().screenshot(QStringLiteral("notice_chat")).isEmpty());
            ui().window()->resize(400, 720);
            ui().settle(200);
            QCOMPARE(card()->width(), 400.0 - 32);
            QVERIFY(!ui().screenshot(QStringLiteral("notice_chat_narrow")).isEmpty());
            ui().window()->resize(1100, 720);
            ui().settle(200);
        }

        QQuickItem *scope = shownPart("noticeScope");
        auto focusOnNotice = [&] {
            for (QQuickItem *item = ui().window()->activeFocusItem(); item; item = item->parentItem()) {
                if (item == scope)
                    return true;
            }
            return false;
        };
        QVERIFY(focusOnNotice());
        QQuickItem *input = ui().findShownItem(QStringLiteral("chatInputField"));
        for (char key : {'h', 'e', 'l', 'l', 'o'})
            QTest::keyClick(ui().window(), key);
        QQuickItem *link = shownPart("noticeLinkButton");
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab}) {
            QTest::keyClick(ui().window(), key);
            QCOMPARE(ui().window()->activeFocusItem(), link);
        }
        QCOMPARE(input->property("text").toString(), QString());

        const ChatWindowListModel *windows = ServiceLocator::instance().find<WindowController>()->chatWindowList();
        const int before = windows->count();
        if (escape) {
            QTest::keyClick(ui().window(), Qt::Key_Escape);
        } else {
            // A click where "New Chat" lies closes the notice and starts no chat.
            QQuickItem *newChat = ui().findShownItem(QStringLiteral("navNewChat"));
            QVERIFY(newChat);
            ui().click(newChat);
        }
        QTRY_VERIFY(!card());
        ui().settle(100);
        QCOMPARE(windows->count(), before);
        QCOMPARE(showValues(), (QStringList{"false", "false"}));
        QTRY_COMPARE(ui().window()->activeFocusItem(), input);
    }
};

QTEST_MAIN(TestNotice)
#include "test_notice.moc"
