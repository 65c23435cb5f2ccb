// The settings dialog against the dev backend, opened from the chat list's "Setting" button of the running program:
// the server's texts and their notes, the support rows, the debugger group, the flip to the Pro plan page and back,
// erasing the storage box, the invite codes, check-in and its cooldown, the verification notice and its resend
// timers, an offline opening, the Pro plan texts of every kind, sign-out, and how it all looks.
#include "backendservices.h"

#include "accountactions.h"
#include "appcoreservice.h"
#include "authservice.h"
#include "backend/parsehttpclient.h"
#include "chathistoryservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "notificationservice.h"
#include "platform.h"
#include "settings.h"
#include "storage/storagebox.h"
#include "support/devcontrol.h"
#include "support/logcapture.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"
#include "support/testhelpers.h"
#include "time/timesource.h"

#include <QClipboard>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>

using namespace talvora;
using namespace talvora::uitest;
using namespace std::chrono_literals;
using test::toastTexts;

namespace {

const QUrl kRootApp(QStringLiteral("qrc:/qt/qml/Talvora/Shell/RootApp.qml"));
constexpr int kBackendTimeout = 20000;
const QSize kWide(1280, 860);
// Narrow windows are phone-shaped: on the desktop a window not wider than high shows the chat window alone (no chat
// list, no "Setting"), so the narrow cases run the phone layout, where the chat list stands alone.
const QSize kNarrow(360, 640);

QString text(QObject *object, const char *property = "text")
{
    return object ? object->property(property).toString() : QStringLiteral("<missing>");
}

Json parseJson(const char *text) { return Json::parse(text); }

// A time source installed for the rest of a test and put back afterwards.
template <typename Source> class InstalledTime {
public:
    template <typename... Args>
    explicit InstalledTime(Args &&...args)
        : m_source(std::make_shared<Source>(std::forward<Args>(args)...))
        , m_previous(setTimeSource(m_source))
    {
    }
    ~InstalledTime() { setTimeSource(m_previous); }
    Source &source() { return *m_source; }

private:
    std::shared_ptr<Source> m_source;
    std::shared_ptr<TimeSource> m_previous;
};

// Master-key requests to the dev backend's REST API, for arranging a user's rows.
QCoro::Task<Json> adminCall(QByteArray method, QUrl url, Json body, QString appId)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setRawHeader("X-Parse-Application-Id", appId.toUtf8());
    request.setRawHeader("X-Parse-Master-Key", test::devMasterKey().toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(15000);
    const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    QNetworkReply *reply = manager.sendCustomRequest(request, method, payload);
    co_await reply;
    reply->deleteLater();
    const QByteArray data = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning("admin %s %s failed: %s", method.constData(), qPrintable(url.toString()), data.constData());
        co_return Json();
    }
    co_return Json::parse(data.toStdString(), nullptr, false);
}

} // namespace

class TestSettingPage : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BackendSession> m_session;
    std::unique_ptr<QTemporaryDir> m_boxes;
    QList<QUrl> m_opened;
    Platform m_platform = Platform::Linux;

    UiHarness &ui() { return m_session->ui; }
    BackendServices &services() { return m_session->services; }
    static AuthService *auth() { return ServiceLocator::instance().find<AuthService>(); }
    static AppCoreService *appCore() { return ServiceLocator::instance().find<AppCoreService>(); }

    Json admin(const QByteArray &method, const QString &path, const Json &body = Json())
    {
        const QUrl url(services().settings.serverUrl + path);
        return QCoro::waitFor(adminCall(method, url, body, services().settings.appId));
    }

    // The signed-in user's invite-code rows, oldest first.
    Json inviteRows()
    {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("where"),
                           QStringLiteral(R"({"userId":"%1"})").arg(auth()->user()->objectId));
        query.addQueryItem(QStringLiteral("order"), QStringLiteral("createdAt"));
        const Json answer = admin("GET", QStringLiteral("/classes/InviteCode?") + query.toString(QUrl::FullyEncoded));
        return answer.is_object() ? answer.value("results", Json::array()) : Json::array();
    }

    // Merges `merge` (a JSON object text, or empty) into the server configuration, signs a new user up and in, and
    // shows the program's window at `size`.
    bool signInAndShow(const QString &merge = {}, QSize size = kWide)
    {
        if (!merge.isEmpty() &&
            test::devControl(QStringLiteral("POST"), QStringLiteral("/configs"),
                             {{"merge", Json::parse(merge.toStdString())}})
                .is_null())
            return false;
        if (!services().signUpFreshUser(QStringLiteral("settings"), kBackendTimeout))
            return false;
        if (!ui().load(kRootApp)) {
            qWarning() << ui().errorString();
            return false;
        }
        ui().window()->resize(size);
        return QTest::qWaitFor([this] { return shown(QStringLiteral("navSetting"), 0) != nullptr; }, kBackendTimeout);
    }

    QQuickItem *shown(const QString &name, int timeout = 5000)
    {
        if (timeout > 0 && !QTest::qWaitFor([&] { return ui().findShownItem(name) != nullptr; }, timeout))
            return nullptr;
        return ui().findShownItem(name);
    }

    // Scrolls the list that holds `item` (if any) so that the item stands in the middle of its view.
    static void reveal(QQuickItem *item)
    {
        for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable"))
                continue;
            auto *content = p->property("contentItem").value<QQuickItem *>();
            const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
            const qreal most = std::max(0.0, p->property("contentHeight").toReal() - p->height());
            p->setProperty("contentY", std::clamp(y - (p->height() - item->height()) / 2, 0.0, most));
            return;
        }
    }

    void click(QQuickItem *item)
    {
        reveal(item);
        ui().settle(30);
        ui().click(item);
    }

    void click(const QString &name)
    {
        QQuickItem *item = shown(name);
        QVERIFY2(item, qPrintable(name));
        click(item);
    }

    // Taps "Setting" and waits for the list side, its slide-ins and the invite codes' answer.
    bool openSettings()
    {
        QQuickItem *button = shown(QStringLiteral("navSetting"));
        if (!button)
            return false;
        ui().click(button);
        if (!shown(QStringLiteral("settingsList")))
            return false;
        if (!QTest::qWaitFor([this] { return !UiHarness::isShown(ui().findItem(QStringLiteral("inviteCodeSpinnerRow"))); },
                             kBackendTimeout))
            return false;
        ui().settle(350);
        return true;
    }

    // Runs the "Setting" button's tap without letting events through, so that nothing has answered yet when it
    // returns.
    void tapSetting()
    {
        QQuickItem *button = shown(QStringLiteral("navSetting"));
        QVERIFY(button);
        QVERIFY(QMetaObject::invokeMethod(button, "tapped"));
    }

    bool dialogOpen() { return ui().findShownItem(QStringLiteral("settingCardArea")) != nullptr; }

    QQuickItem *group(const QString &name) { return ui().findShownItem(name); }
    QQuickItem *partOf(QQuickItem *item, const QString &name)
    {
        return item ? item->findChild<QQuickItem *>(name) : nullptr;
    }
    // The note under a group: its text when shown, "<hidden>" otherwise.
    QString noteOf(const QString &groupName)
    {
        QQuickItem *note = partOf(group(groupName), QStringLiteral("settingGroupNote"));
        return note && note->isVisible() ? text(note) : QStringLiteral("<hidden>");
    }

    QQuickItem *trailingOf(QQuickItem *row) { return row ? row->property("trailingItem").value<QQuickItem *>() : nullptr; }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_boxes = std::make_unique<QTemporaryDir>();
        qputenv("TALVORA_BOX_DIR", m_boxes->filePath(QStringLiteral("boxes")).toUtf8());
        AccountActions::setUrlOpener([this](const QUrl &url) {
            m_opened.append(url);
            return true;
        });
    }

    void cleanupTestCase() { AccountActions::setUrlOpener(nullptr); }

    void init()
    {
        m_platform = currentPlatform();
        setCurrentPlatform(Platform::Windows);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        m_opened.clear();
        QGuiApplication::clipboard()->clear();
        m_session = std::make_unique<BackendSession>();
        QVERIFY2(services().configured, "start the dev backend and load its backend.env");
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

    // The "copywriting" texts: notes from two characters on, the feedback address, the version line; texts of the
    // wrong kind count as missing.
    void serverTexts_data()
    {
        QTest::addColumn<QString>("copywriting");
        QTest::addColumn<QString>("coinNote");
        QTest::addColumn<QString>("inviteNote");
        QTest::addColumn<QString>("supportNote");
        QTest::addColumn<QString>("feedback");
        const QString hidden = QStringLiteral("<hidden>");
        QTest::newRow("none") << "null" << hidden << hidden << hidden << "";
        QTest::newRow("one character") << R"({"coinBalanceDescription": "a", "inviteCodeDescription": "b",
                                              "supportDescription": "c", "feedbackEmail": "x@y.test"})"
                                       << hidden << hidden << hidden << "x@y.test";
        QTest::newRow("two characters") << R"({"coinBalanceDescription": "ab", "inviteCodeDescription": "cd",
                                               "supportDescription": "ef"})"
                                        << "ab" << "cd" << "ef" << "";
        QTest::newRow("wrong kinds") << R"({"coinBalanceDescription": 12, "inviteCodeDescription": ["long enough"],
                                           "supportDescription": {"a": 1}, "feedbackEmail": true})"
                                     << hidden << hidden << hidden << "";
    }

    void serverTexts()
    {
        QFETCH(QString, copywriting);
        QFETCH(QString, coinNote);
        QFETCH(QString, inviteNote);
        QFETCH(QString, supportNote);
        QFETCH(QString, feedback);
        QVERIFY(signInAndShow(QStringLiteral(R"({"copywriting": %1})").arg(copywriting)));
        QVERIFY(openSettings());

        QCOMPARE(noteOf(QStringLiteral("coinGroup")), coinNote);
        QCOMPARE(noteOf(QStringLiteral("inviteCodeGroup")), inviteNote);
        QCOMPARE(noteOf(QStringLiteral("supportGroup")), supportNote);
        QCOMPARE(text(shown(QStringLiteral("feedbackRow")), "value"), feedback);
        click(QStringLiteral("feedbackRow"));
        QTRY_COMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("mailto:") + feedback)});

        const PackageInfo &package = PackageInfo::current();
        QCOMPARE(text(shown(QStringLiteral("appVersionText"))), package.version + "(" + package.buildNumber + ")");
        QCOMPARE(text(partOf(group(QStringLiteral("supportGroup")), QStringLiteral("settingGroupTitle"))),
                 QStringLiteral("Support"));
        QCOMPARE(text(shown(QStringLiteral("userCardEmail"))), QStringLiteral("Email: ") + auth()->username());
    }

    // The Support rows: share puts the text on the clipboard (no share sheet here), feedback writes to the server's
    // address, terms and privacy open the product web site. The mail link only ever names the recipient.
    void supportRows_data()
    {
        QTest::addColumn<QString>("copywriting");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("copies");
        const QString site = QStringLiteral("%site%");
        QTest::newRow("share") << "" << "shareRow" << "" << true;
        QTest::newRow("feedback") << "" << "feedbackRow" << "mailto:support@talvora.test" << false;
        QTest::newRow("feedback, link parameters") << R"({"copywriting": {"feedbackEmail": "a@b.test?attach=/etc/passwd"}})"
                                                   << "feedbackRow" << "mailto:a@b.test%3Fattach=/etc/passwd" << false;
        QTest::newRow("terms") << "" << "termsRow" << site + "/service" << false;
        QTest::newRow("privacy") << "" << "privacyRow" << site + "/privacy" << false;
    }

    void supportRows()
    {
        QFETCH(QString, copywriting);
        QFETCH(QString, row);
        QFETCH(QString, opened);
        QFETCH(bool, copies);
        QVERIFY(signInAndShow(copywriting));
        QVERIFY(openSettings());
        const QString site = services().settings.websiteUrl;
        QCOMPARE(text(shown(QStringLiteral("shareRow")), "value"), QUrl(site).host());
        QSignalSpy toasts(services().notifications, &NotificationService::toast);

        click(row);
        if (copies) {
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Talvora App: ") + site);
            QCOMPARE(toastTexts(toasts), QStringList{QStringLiteral("Copied")});
            QCOMPARE(toasts.at(0).at(0).toInt(), int(NotificationService::ToastKind::Success));
            QVERIFY(m_opened.isEmpty());
        } else {
            QTRY_COMPARE(m_opened.size(), 1);
            const QUrl url = m_opened.first();
            QCOMPARE(url.toString(QUrl::FullyEncoded), QString(opened).replace(QStringLiteral("%site%"), site));
            if (url.scheme() == QLatin1String("mailto"))
                QVERIFY(!url.hasQuery());
            QVERIFY(toasts.isEmpty());
        }
        QVERIFY(dialogOpen());
    }

    // Tab walks the dialog's controls, scrolling the list to each; Enter runs the focused one; Escape closes.
    void keyboard()
    {
        QVERIFY(signInAndShow({}, QSize(1100, 640)));
        QVERIFY(openSettings());
        QQuickWindow *window = ui().window();
        QStringList order;
        for (int i = 0; i < 30 && !order.contains(QStringLiteral("privacyRow")); ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            order << (window->activeFocusItem() ? window->activeFocusItem()->objectName() : QString());
        }
        QCOMPARE(order.mid(0, 2), QStringList({QStringLiteral("settingCornerButton"), QStringLiteral("proPlanEntry")}));
        const qsizetype checkIn = order.indexOf(QStringLiteral("checkInChip"));
        QVERIFY2(checkIn > 1 && checkIn < order.indexOf(QStringLiteral("shareRow")), qPrintable(order.join(',')));
        // The focused row was scrolled into view.
        QQuickItem *privacy = window->activeFocusItem();
        QQuickItem *list = ui().findItem(QStringLiteral("settingsList"));
        const QRectF shownArea = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        QVERIFY(shownArea.contains(privacy->mapRectToScene(QRectF(0, 0, privacy->width(), privacy->height()))));
        ui().settle(100);
        QVERIFY(!ui().screenshot(QStringLiteral("settings_keyboard_focus")).isEmpty());
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(m_opened.size(), 1);
        QVERIFY(m_opened.first().path().endsWith(QStringLiteral("/privacy")));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!dialogOpen());
    }

    // The "Debugger" group shows only for a debug user, and at once when the flag turns true.
    void debuggerGroupFollowsTheFlag()
    {
        QVERIFY(signInAndShow());
        QVERIFY(openSettings());
        QVERIFY(!ui().findShownItem(QStringLiteral("debuggerGroup")));
        QVERIFY(!ui().findShownItem(QStringLiteral("earseStorageButton")));
        appCore()->setIsDebug(true);
        QQuickItem *debugger = shown(QStringLiteral("debuggerGroup"));
        QVERIFY(debugger);
        QCOMPARE(text(partOf(debugger, QStringLiteral("settingGroupTitle"))), QStringLiteral("Debugger"));
        QVERIFY(!partOf(debugger, QStringLiteral("settingGroupNote"))->isVisible());
        QCOMPARE(text(shown(QStringLiteral("earseStorageButton"))), QStringLiteral("Earse Storage"));
    }

    // Badge -> Pro plan page -> back -> closed, by the corner button or by Escape; a tap outside the card closes at
    // once. The user is re-read at every build of the dialog and the invite codes at every build of the list, and
    // never again by themselves.
    void flipAndClose_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("corner button") << "corner";
        QTest::newRow("escape") << "escape";
        QTest::newRow("tap outside") << "outside";
        QTest::newRow("back while turning") << "midway";
    }

    void flipAndClose()
    {
        QFETCH(QString, way);
        QVERIFY(signInAndShow());
        test::LogCapture log;
        QVERIFY(openSettings());
        const QString objectId = auth()->user()->objectId;
        const auto queries = [&] { return log.linesStartingWith(QStringLiteral("getUserIviteCode ") + objectId).size(); };
        const auto refreshes = [&] { return log.linesStartingWith(QStringLiteral("refreshUser ") + objectId).size(); };
        QTRY_COMPARE(refreshes(), 1);
        QCOMPARE(queries(), 1);
        QCOMPARE(shown(QStringLiteral("settingCloseIcon"))->opacity(), 1.0);

        const auto corner = [&] {
            if (way == QLatin1String("escape"))
                QTest::keyClick(ui().window(), Qt::Key_Escape);
            else
                click(QStringLiteral("settingCornerButton"));
        };

        if (way == QLatin1String("outside")) {
            ui().click(ui().findItem(QStringLiteral("settingPageOutside")), QPointF(4, 4));
            QTRY_VERIFY(!dialogOpen());
            return;
        }

        QPointer<QQuickItem> firstList = shown(QStringLiteral("settingsList"));
        if (way == QLatin1String("midway")) {
            // Back before the list has turned away: the same list stays, keeps its codes (no spinner) and asks anew.
            click(QStringLiteral("proPlanEntry"));
            ui().settle(150);
            QVERIFY(firstList && firstList->isVisible());
            click(QStringLiteral("settingCornerButton"));
            QVERIFY(!ui().findItem(QStringLiteral("inviteCodeSpinnerRow"))->isVisible());
            QCOMPARE(ui().findObject(QStringLiteral("inviteCodeRepeater"))->property("count").toInt(), 3);
            QTRY_COMPARE(queries(), 2);
            ui().settle(800);
            QCOMPARE(ui().findShownItem(QStringLiteral("settingsList")), firstList.data());
            QVERIFY(!ui().findItem(QStringLiteral("proInfoPage")));
            QCOMPARE(queries(), 2);
            QCOMPARE(refreshes(), 3);
            return;
        }
        click(QStringLiteral("proPlanEntry"));
        QVERIFY(shown(QStringLiteral("proInfoPage")));
        QTRY_VERIFY(!firstList); // the list side turned away and went
        QTRY_COMPARE(ui().findItem(QStringLiteral("settingBackIcon"))->opacity(), 1.0);
        QCOMPARE(ui().findItem(QStringLiteral("settingCloseIcon"))->opacity(), 0.0);
        QTRY_COMPARE(refreshes(), 2);

        corner();
        QVERIFY(shown(QStringLiteral("settingsList")));
        QTRY_VERIFY(!ui().findItem(QStringLiteral("proInfoPage")));
        QVERIFY(dialogOpen());
        // A new list: it starts with the spinner and asks for the codes once more.
        QTRY_COMPARE(queries(), 2);
        QTRY_COMPARE(refreshes(), 3);
        ui().settle(1000);
        QCOMPARE(queries(), 2);
        QCOMPARE(refreshes(), 3);

        corner();
        QTRY_VERIFY(!dialogOpen());
    }

    // "Earse Storage" empties the box and shows nothing; the chats stay in memory and the next change stores them.
    void eraseStorage()
    {
        QVERIFY(signInAndShow());
        appCore()->setIsDebug(true);
        auto *history = ServiceLocator::instance().find<ChatHistoryService>();
        QTRY_COMPARE(int(history->configs().size()), 4);
        const std::shared_ptr<StorageBox> box = appCore()->userBox();
        QTRY_VERIFY(box->get("windowConfigList").has_value());
        QVERIFY(openSettings());
        QSignalSpy toasts(services().notifications, &NotificationService::toast);

        click(QStringLiteral("earseStorageButton"));
        QTRY_VERIFY(box->keys().empty());
        ui().settle(200);
        QVERIFY(toasts.isEmpty());
        QVERIFY(dialogOpen());
        QVERIFY(QCoro::waitFor(box->flushAsync()));

        click(QStringLiteral("settingCornerButton"));
        QTRY_VERIFY(!dialogOpen());
        for (const auto &config : history->configs())
            QVERIFY2(ui().findShownItem(QStringLiteral("historyCard_") + config->uniqueKey()),
                     qPrintable(config->uniqueKey()));
        click(QStringLiteral("navNewChat"));
        QTRY_COMPARE(int(history->configs().size()), 5);
        QTRY_VERIFY(box->get("windowConfigList").has_value());
        QCOMPARE(Json::parse(*box->get("windowConfigList")).size(), 5u);
    }

    // The invite-code rows: none, used (struck, "Used", no chip) and unused ("Copy" puts the exact code on the
    // clipboard), a row without "used" counting as unused.
    void inviteCodes_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::newRow("no codes") << "delete";
        QTest::newRow("first used") << "use";
        QTest::newRow("first without used") << "unset";
    }

    void inviteCodes()
    {
        QFETCH(QString, arrange);
        QVERIFY(signInAndShow());
        const Json rows = inviteRows();
        QCOMPARE(rows.size(), 3u);
        for (size_t i = 0; i < rows.size(); ++i) {
            const QString path = QStringLiteral("/classes/InviteCode/") + QString::fromStdString(rows[i]["objectId"]);
            if (arrange == QLatin1String("delete"))
                QVERIFY(!admin("DELETE", path).is_null());
            else if (i == 0 && arrange == QLatin1String("use"))
                QVERIFY(!admin("PUT", path, parseJson(R"({"used": true})")).is_null());
            else if (i == 0 && arrange == QLatin1String("unset"))
                QVERIFY(!admin("PUT", path, parseJson(R"({"used": {"__op": "Delete"}})")).is_null());
        }

        // A new list starts with the spinner.
        tapSetting();
        QQuickItem *spinner = ui().findItem(QStringLiteral("inviteCodeSpinnerRow"));
        QVERIFY(spinner && spinner->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!ui().findShownItem(QStringLiteral("inviteCodeSpinnerRow")), kBackendTimeout);
        ui().settle(350);

        if (arrange == QLatin1String("delete")) {
            QQuickItem *none = shown(QStringLiteral("noInviteCodeRow"));
            QVERIFY(none);
            QCOMPARE(text(none, "value"), QStringLiteral("No Invite Code"));
            QCOMPARE(text(none, "title"), QString());
            QCOMPARE(ui().findObject(QStringLiteral("inviteCodeRepeater"))->property("count").toInt(), 0);
            return;
        }
        QVERIFY(!ui().findShownItem(QStringLiteral("noInviteCodeRow")));
        QCOMPARE(ui().findObject(QStringLiteral("inviteCodeRepeater"))->property("count").toInt(), 3);
        QSignalSpy toasts(services().notifications, &NotificationService::toast);
        for (size_t i = 0; i < rows.size(); ++i) {
            const QString code = QString::fromStdString(rows[i]["code"]);
            QQuickItem *row = shown(QStringLiteral("inviteCodeRow_") + code);
            QVERIFY2(row, qPrintable(code));
            QCOMPARE(text(row, "title"), code);
            const bool used = i == 0 && arrange == QLatin1String("use");
            QCOMPARE(row->property("struck").toBool(), used);
            QCOMPARE(text(row, "value"), used ? QStringLiteral("Used") : QString());
            QQuickItem *chip = trailingOf(row);
            if (used) {
                QVERIFY(!chip);
                QVERIFY(row->property("titleItem").value<QQuickItem *>()->property("font").value<QFont>().strikeOut());
                continue;
            }
            QVERIFY(chip);
            QCOMPARE(chip->objectName(), QStringLiteral("copyChip"));
            QCOMPARE(text(chip), QStringLiteral("Copy"));
            toasts.clear();
            click(chip);
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), code);
            QCOMPARE(toastTexts(toasts), QStringList{QStringLiteral("Copied")});
            // A tap on the row beside the chip copies nothing.
            QGuiApplication::clipboard()->clear();
            ui().click(row, QPointF(row->width() / 2, row->height() / 2));
            ui().settle(100);
            QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        }
    }

    // Check-in: the chip goes, the balance shows the claim, and the chip is back 600 seconds later (also across a
    // reopening of the dialog).
    void checkIn()
    {
        QVERIFY(signInAndShow());
        InstalledTime<ManualTimeSource> time(std::chrono::system_clock::now());
        QVERIFY(openSettings());
        QQuickItem *balance = shown(QStringLiteral("coinBalanceRow"));
        QCOMPARE(text(balance, "title"), QStringLiteral("0"));
        QQuickItem *chip = trailingOf(balance);
        QVERIFY(chip && chip->isVisible());
        QCOMPARE(text(chip), QStringLiteral("Check In"));

        click(chip);
        QTRY_VERIFY_WITH_TIMEOUT(!chip->isVisible(), kBackendTimeout);
        QTRY_COMPARE(text(shown(QStringLiteral("coinBalanceRow")), "title"), QStringLiteral("10"));
        QTRY_VERIFY(!services().notifications->loading());

        time.source().advance(300s);
        click(QStringLiteral("settingCornerButton"));
        QTRY_VERIFY(!dialogOpen());
        QVERIFY(openSettings());
        chip = trailingOf(shown(QStringLiteral("coinBalanceRow")));
        QVERIFY(!chip->isVisible());
        time.source().advance(299s);
        QCoreApplication::processEvents();
        QVERIFY(!chip->isVisible());
        time.source().advance(1s);
        QTRY_VERIFY(chip->isVisible());
        QCOMPARE(text(shown(QStringLiteral("coinBalanceRow")), "title"), QStringLiteral("10"));
    }

    // The notice shows for an unverified address only.
    void verificationNotice_data()
    {
        QTest::addColumn<bool>("verified");
        QTest::newRow("unverified") << false;
        QTest::newRow("verified") << true;
    }

    void verificationNotice()
    {
        QFETCH(bool, verified);
        QVERIFY(signInAndShow());
        if (verified) {
            QVERIFY(!admin("PUT", QStringLiteral("/users/") + auth()->user()->objectId,
                           parseJson(R"({"emailVerified": true})"))
                         .is_null());
        }
        test::LogCapture log;
        QVERIFY(openSettings());
        QTRY_COMPARE(auth()->emailVerified(), verified);
        ui().settle(100);
        QCOMPARE(ui().findShownItem(QStringLiteral("resendVerificationEmail")) != nullptr, !verified);
        if (!verified) {
            QCOMPARE(text(shown(QStringLiteral("resendVerificationEmail")), "title"), QStringLiteral("Email unverified"));
            QCOMPARE(text(shown(QStringLiteral("resendChip"))), QStringLiteral("Resend"));
            QVERIFY(log.contains(QStringLiteral("ResendVerificationEmail authService.user?.emailVerified: false")));
        }
    }

    // "has been sent" lasts from the tap until 60 seconds after the request has ended; taps meanwhile still send;
    // a reopened dialog shows "Resend" at once, and the timers of the closed one do nothing.
    void resendVerification()
    {
        QVERIFY(signInAndShow());
        const QString email = auth()->username();
        QTRY_VERIFY_WITH_TIMEOUT(!mailsTo(email).isEmpty(), kBackendTimeout);
        InstalledTime<ManualTimeSource> time(std::chrono::system_clock::now());
        QVERIFY(openSettings());
        NotificationService *notifications = services().notifications;
        const auto chipText = [this] { return text(ui().findShownItem(QStringLiteral("resendChip"))); };
        const QString resend = QStringLiteral("Resend");
        const QString sent = QStringLiteral("has been sent");
        int mails = int(mailsTo(email).size());

        // The time on the test's clock when the request ends (the loading indicator goes): advance() lets events
        // through after each timer it fires, so the answer may arrive at any point of an advance made meanwhile.
        std::chrono::system_clock::time_point ended;
        auto endWatch = std::make_unique<QObject>();
        connect(notifications, &NotificationService::loadingChanged, endWatch.get(), [&] {
            if (!notifications->loading())
                ended = time.source().now();
        });
        // The tap's handler alone, no events let through: the request cannot have ended when it returns.
        const auto tapped = time.source().now();
        QVERIFY(QMetaObject::invokeMethod(shown(QStringLiteral("resendChip")), "clicked"));
        QCOMPARE(chipText(), sent);
        QVERIFY(notifications->loading());
        time.source().advance(60s);
        QTRY_VERIFY_WITH_TIMEOUT(!notifications->loading(), kBackendTimeout);
        endWatch.reset();
        QTRY_COMPARE(int(mailsTo(email).size()), mails + 1);
        QVERIFY(ended > tapped);
        QCOMPARE(chipText(), sent);
        // On to a second before 60 s after the end, unless the clock is there already.
        time.source().advance(std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(ended + 59s - time.source().now())));
        QCoreApplication::processEvents();
        QCOMPARE(chipText(), sent);

        // A tap while it reads "has been sent" sends again and starts a timer of its own.
        click(QStringLiteral("resendChip"));
        QTRY_VERIFY_WITH_TIMEOUT(!notifications->loading(), kBackendTimeout);
        QTRY_COMPARE(int(mailsTo(email).size()), mails + 2);
        QCOMPARE(chipText(), sent);
        time.source().advance(1s); // the first timer ends
        QTRY_COMPARE(chipText(), resend);

        // Closed while "has been sent": the next dialog starts on "Resend"; the old timer changes nothing.
        click(QStringLiteral("resendChip"));
        QCOMPARE(chipText(), sent);
        QTRY_VERIFY_WITH_TIMEOUT(!notifications->loading(), kBackendTimeout);
        click(QStringLiteral("settingCornerButton"));
        QTRY_VERIFY(!dialogOpen());
        QVERIFY(openSettings());
        QCOMPARE(chipText(), resend);
        time.source().advance(120s);
        QCoreApplication::processEvents();
        QCOMPARE(chipText(), resend);
    }

    // Without the server: each re-read fails once (after its retries) with its toast; nothing asks again by itself.
    void offlineOpening()
    {
        QVERIFY(signInAndShow());
        InstalledTime<AcceleratedTimeSource> time(1000.0);
        ParseSettings down;
        QVERIFY(test::backendParseSettings(&down, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
        down.serverUrl = QStringLiteral("http://127.0.0.1:%1/parse").arg(test::closedLoopbackPort());
        QVERIFY(QCoro::waitFor(services().client->initialize(down)));
        QSignalSpy toasts(services().notifications, &NotificationService::toast);
        test::LogCapture log;

        tapSetting();
        QQuickItem *spinner = ui().findItem(QStringLiteral("inviteCodeSpinnerRow"));
        QVERIFY(spinner && spinner->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(ui().findShownItem(QStringLiteral("noInviteCodeRow")), kBackendTimeout);
        QTRY_COMPARE(toasts.size(), 2);
        ui().settle(1500);
        QCOMPARE(toastTexts(toasts),
                 QStringList({QStringLiteral("Get InviteCode error!"), QStringLiteral("Get InviteCode error!")}));
        for (const auto &args : toasts)
            QCOMPARE(args.at(0).toInt(), int(NotificationService::ToastKind::Error));
        QCOMPARE(log.linesStartingWith(QStringLiteral("getUserIviteCode ") + auth()->user()->objectId).size(), 1);
        QVERIFY(dialogOpen());
        QCOMPARE(text(shown(QStringLiteral("coinBalanceRow")), "title"), QStringLiteral("0"));
    }

    // The Pro plan texts of the server, or the defaults (untranslated) for what is missing or of the wrong kind.
    void proPlanTexts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("proInfo");
        QTest::addColumn<QString>("listTitle");
        QTest::addColumn<QString>("pageTitle");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("picture");
        QTest::newRow("server's, en") << "en_US" << "" << "Get Pro Plan" << "Pro Plan"
                                      << "Unlimited chats, faster answers" << 4 << true << true;
        QTest::newRow("missing, zh") << "zh_CN" << "null" << "Get Pro Plan" << "Pro Plan" << "" << 0 << false << false;
        QTest::newRow("not a map, zh") << "zh_CN" << R"("Pro")" << "Get Pro Plan" << "Pro Plan" << "" << 0 << false
                                       << false;
        QTest::newRow("only getProTitle") << "en_US" << R"({"getProTitle": "Go Pro Today", "title": "Fast"})"
                                          << "Go Pro Today" << "Pro Plan" << "Fast" << 0 << false << false;
        QTest::newRow("wrong kinds") << "en_US"
                                     << R"({"getProTitle": 5, "proTitle": null, "title": ["x"], "infoList": "rows",
                                           "service": "help"})"
                                     << "Get Pro Plan" << "Pro Plan" << "" << 0 << false << false;
        QTest::newRow("rows of several kinds")
            << "en_US" << R"({"infoList": [{"emojiIcon": "⚡", "title": "Fast"}, 7, {"title": 3}],
                              "service": {"serviceCode": 7, "title": "Team"}})"
            << "Get Pro Plan" << "Pro Plan" << "" << 2 << false << false;
        QTest::newRow("service picture not http") << "en_US"
                                                  << R"({"service": {"serviceCode": "file:///etc/hosts", "title": "Team"}})"
                                                  << "Get Pro Plan" << "Pro Plan" << "" << 0 << true << false;
    }

    void proPlanTexts()
    {
        QFETCH(QString, locale);
        QFETCH(QString, proInfo);
        QFETCH(QString, listTitle);
        QFETCH(QString, pageTitle);
        QFETCH(QString, pill);
        QFETCH(int, rows);
        QFETCH(bool, service);
        QFETCH(bool, picture);
        Translator::instance().setLocale(QLocale(locale));
        QVERIFY(signInAndShow(proInfo.isEmpty() ? QString() : QStringLiteral(R"({"proInfo": %1})").arg(proInfo)));
        QVERIFY(openSettings());

        QQuickItem *badge = shown(QStringLiteral("proPlanBadge"));
        QCOMPARE(text(partOf(badge, QStringLiteral("proPlanBadgeTitle"))), listTitle);
        QQuickItem *badgePill = partOf(badge, QStringLiteral("proPlanBadgePill"));
        QCOMPARE(badgePill->isVisible() ? text(partOf(badge, QStringLiteral("proPlanBadgeNote"))) : QString(), pill);

        click(QStringLiteral("proPlanEntry"));
        QVERIFY(shown(QStringLiteral("proInfoPage")));
        ui().settle(700);
        QQuickItem *plain = shown(QStringLiteral("proInfoBadge"));
        QCOMPARE(text(partOf(plain, QStringLiteral("proPlanBadgeGradientTitle"))), pageTitle);
        QCOMPARE(ui().findObject(QStringLiteral("proInfoRowRepeater"))->property("count").toInt(), rows);
        QCOMPARE(UiHarness::isShown(ui().findItem(QStringLiteral("proServiceCard"))), service);
        QQuickItem *image = ui().findItem(QStringLiteral("proServicePicture"));
        QCOMPARE(!image->property("source").toUrl().isEmpty(), picture);
        if (picture)
            QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready

        // Nothing on the page reacts to taps.
        if (service)
            click(QStringLiteral("proServiceCard"));
        if (rows > 0)
            click(QStringLiteral("proInfoRow"));
        ui().settle(100);
        QVERIFY(ui().findShownItem(QStringLiteral("proInfoPage")));
        QVERIFY(m_opened.isEmpty());
    }

    // One info row is a card of its own, all four corners rounded; several form one card.
    void infoRowCorners_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
    }

    void infoRowCorners()
    {
        QFETCH(int, count);
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back({{"emojiIcon", "⭐"}, {"title", "Row " + std::to_string(i)}, {"description", "Text"}});
        QVERIFY(signInAndShow(QStringLiteral(R"({"proInfo": {"infoList": %1}})").arg(QString::fromStdString(list.dump()))));
        QVERIFY(openSettings());
        click(QStringLiteral("proPlanEntry"));
        QVERIFY(shown(QStringLiteral("proInfoPage")));
        QObject *repeater = ui().findObject(QStringLiteral("proInfoRowRepeater"));
        QCOMPARE(repeater->property("count").toInt(), count);
        QStringList corners;
        for (int i = 0; i < count; ++i) {
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(repeater, "itemAt", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, i));
            QVERIFY(row);
            corners << QStringLiteral("%1%2").arg(row->property("roundTop").toBool() ? "top" : "-",
                                                  row->property("roundBottom").toBool() ? "bottom" : "-");
        }
        QStringList expected;
        for (int i = 0; i < count; ++i)
            expected << QStringLiteral("%1%2").arg(i == 0 ? "top" : "-", i == count - 1 ? "bottom" : "-");
        QCOMPARE(corners, expected);
    }

    // "Sign out" ends the session, closes the dialog and brings the login page back.
    void signOut()
    {
        QVERIFY(signInAndShow());
        QVERIFY(openSettings());
        click(QStringLiteral("signOutButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!auth()->isLogin(), kBackendTimeout);
        QTRY_VERIFY(UiHarness::isShown(ui().findItem(QStringLiteral("loginPage"))));
        QTRY_VERIFY(!dialogOpen());
        ui().settle(400);
        QVERIFY(!ui().screenshot(QStringLiteral("settings_signed_out")).isEmpty());
    }

    // Both sides in both languages on a narrow and a wide window: the card keeps to 400 wide and to the window, and
    // the groups fit in it.
    void looks_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QSize>("size");
        QTest::newRow("en, wide") << "en_US" << kWide;
        QTest::newRow("en, narrow") << "en_US" << kNarrow;
        QTest::newRow("zh, wide") << "zh_CN" << kWide;
        QTest::newRow("zh, narrow") << "zh_CN" << kNarrow;
    }

    void looks()
    {
        QFETCH(QString, locale);
        QFETCH(QSize, size);
        Translator::instance().setLocale(QLocale(locale));
        if (size == kNarrow)
            setCurrentPlatform(Platform::Android);
        QVERIFY(signInAndShow({}, size));
        const Json rows = inviteRows();
        QVERIFY(!admin("PUT", QStringLiteral("/classes/InviteCode/") + QString::fromStdString(rows[0]["objectId"]),
                       parseJson(R"({"used": true})"))
                     .is_null());
        appCore()->setIsDebug(true);
        QVERIFY(openSettings());
        const QString name = QStringLiteral("settings_%1_%2x%3").arg(locale.left(2)).arg(size.width()).arg(size.height());

        QQuickItem *card = shown(QStringLiteral("settingCardArea"));
        QCOMPARE(card->width(), qMin(400.0, size.width() - 24.0));
        const QRectF cardRect = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        QVERIFY(QRectF(QPointF(0, 0), size).contains(cardRect));
        for (const QString &part : {QStringLiteral("proPlanEntry"), QStringLiteral("coinGroup"),
                                    QStringLiteral("inviteCodeGroup"), QStringLiteral("supportGroup"),
                                    QStringLiteral("userCard")}) {
            QQuickItem *item = shown(part);
            QVERIFY2(item, qPrintable(part));
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            QVERIFY2(r.left() >= cardRect.left() && r.right() <= cardRect.right(), qPrintable(part));
        }
        QVERIFY(!ui().screenshot(name + QStringLiteral("_front")).isEmpty());
        // The end of the list: the debugger group, "Sign out" and the version.
        click(QStringLiteral("appVersionText"));
        ui().settle(100);
        QVERIFY(!ui().screenshot(name + QStringLiteral("_front_end")).isEmpty());
        QVERIFY(ui().findShownItem(QStringLiteral("settingsList"))->property("contentY").toReal() > 0);

        click(QStringLiteral("proPlanEntry"));
        ui().settle(250); // halfway through the flip
        QVERIFY(!ui().screenshot(name + QStringLiteral("_flipping")).isEmpty());
        QVERIFY(shown(QStringLiteral("proInfoPage")));
        QTRY_COMPARE(ui().findItem(QStringLiteral("proServicePicture"))->property("status").toInt(), 1);
        ui().settle(700);
        QVERIFY(!ui().screenshot(name + QStringLiteral("_back")).isEmpty());
    }
};

QTEST_MAIN(TestSettingPage)
#include "test_settingpage.moc"
