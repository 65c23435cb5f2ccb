/*
 * Integration tests of AuthService against the dev backend. Each test simulates program runs with
 * startRun, which refills the ServiceLocator and keeps this test's temporary box folder and
 * credential store, so a second startRun in the same test acts like a restart. Tests sign up fresh
 * users or log in seeded ones. They then check the toasts captured by QSignalSpy, the dev
 * backend's mail file, the user's StorageBox contents and the file modes. init builds the first
 * run before each test; cleanup empties the locator and resets the time source and dev knobs, so
 * no test inherits another's state.
 */
#include "appcoreservice.h"
#include "authservice.h"
#include "backend/credentialstore.h"
#include "backend/parsehttpclient.h"
#include "chat/aicontrollerconfig.h"
#include "chathistoryservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "settings.h"
#include "storage/storagebox.h"
#include "support/logcapture.h"
#include "support/testhelpers.h"
#include "support/devcontrol.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"
#include "time/timesource.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <set>

using namespace talvora;

namespace {

// The lines of the dev backend's mail file addressed to `email`.
QList<Json> mailsTo(const QString &email)
{
    QList<Json> mails;
    // A missing or unopenable mail file gives an empty list rather than failing, so QTRY loops can
    // poll before the first mail is written.
    QFile file(test::devMailFile());
    if (!file.open(QIODevice::ReadOnly))
        return mails;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        // Parsed with exceptions off: a malformed or half-written line becomes a discarded value,
        // which is not an object, so it is skipped instead of stopping the scan.
        const Json mail = Json::parse(line.toStdString(), nullptr, false);
        if (mail.is_object() && mail.value("to", std::string()) == email.toStdString())
            mails.append(mail);
    }
    return mails;
}

// One captured toast signal. kind is the int value of NotificationService::ToastKind, compared
// with the Success, Error and Info constants below.
struct Toast {
    int kind;
    QString text;
};

// The unique keys stored under "windowConfigList" in a user's box file.
QStringList storedConfigKeys(const QString &objectId)
{
    // Opens the box by the same folder and file-name rules AppCoreService uses for objectId. An
    // unopenable box or an absent key gives an empty list instead of an error.
    const QString path = QDir(AppCoreService::boxFolder()).filePath(AppCoreService::boxFileName(objectId));
    auto box = QCoro::waitFor(StorageBox::open(path));
    QStringList keys;
    if (!box)
        return keys;
    const auto text = box->get("windowConfigList");
    if (!text)
        return keys;
    // Each stored entry must be an object carrying a string uniqueKey. The keys come out in the
    // stored list's order.
    for (const Json &entry : Json::parse(*text))
        keys << QString::fromStdString(entry.at("uniqueKey").get<std::string>());
    return keys;
}

QStringList listedConfigKeys()
{
    QStringList keys;
    // Reads the history service of the current run. It is registered only while a user is signed
    // in (nothingOfOneUserReachesTheNext checks it is gone after logout), so callers must be
    // signed in.
    for (const auto &config : ServiceLocator::instance().find<ChatHistoryService>()->configs())
        keys << config->uniqueKey();
    return keys;
}

QList<Toast> toastsOf(const QSignalSpy &spy)
{
    QList<Toast> toasts;
    // Each spy entry holds the signal's arguments: first the kind as an int, then the text.
    for (const auto &args : spy)
        toasts.append({args.at(0).toInt(), args.at(1).toString()});
    return toasts;
}

// The kinds as plain ints, so they compare directly with Toast::kind.
constexpr int Success = static_cast<int>(NotificationService::ToastKind::Success);
constexpr int Error = static_cast<int>(NotificationService::ToastKind::Error);
constexpr int Info = static_cast<int>(NotificationService::ToastKind::Info);

// A system without a credential store: nothing can be kept.
class NoCredentialStore : public CredentialStore {
public:
    // read finds nothing, write reports failure and remove reports success. As a result, a session
    // can never be stored, and forgetting one never fails.
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> write(QString, QString) override { co_return false; }
    QCoro::Task<bool> remove(QString) override { co_return true; }
};


} // namespace

// Each test function gets a fresh dataDir, credential store and first run from init. auth and
// notifications point into the locator's current run.
class AuthServiceTest : public QObject {
    Q_OBJECT

private:
    // Loaded once in initTestCase and used as the base of every run. Tests copy it and change
    // serverUrl to make a run that cannot reach the server.
    Settings backend;
    std::unique_ptr<QTemporaryDir> dataDir;
    std::shared_ptr<CredentialStore> credentials;
    // Raw pointers reassigned by every startRun. After locator.clear() they point at destroyed
    // services until the next startRun.
    AuthService *auth = nullptr;
    NotificationService *notifications = nullptr;

    // A fresh program run: the services as initServices registers them, sharing the data folder and credential store
    // of earlier runs in the same test.
    void startRun(const Settings &settings)
    {
        auto &locator = ServiceLocator::instance();
        // Clearing first destroys the previous run's services, so what the new run finds comes
        // only from the shared data folder and credential store.
        locator.clear();
        locator.put(std::make_unique<Settings>(settings));
        notifications = locator.put(std::make_unique<NotificationService>());
        auto client = std::make_unique<ParseHttpClient>(credentials);
        locator.put<ParseClient>(std::move(client));
        locator.put(std::make_unique<MainController>());
        auto *core = locator.put(std::make_unique<AppCoreService>());
        // initParse is awaited before AuthService is created, so the backend client is set up with
        // these settings before any sign-in work starts.
        QCoro::waitFor(core->initParse());
        auth = locator.put(std::make_unique<AuthService>());
    }

    // Registers a new unique address with a fresh password and writes the password back for later
    // logins. It only awaits registerUser, so callers still wait for isLogin themselves.
    QString signUpFreshUser(QString *password)
    {
        const QString email = test::uniqueEmail(QStringLiteral("auth"));
        *password = test::freshPassword();
        QCoro::waitFor(auth->registerUser(email, *password, *password, QStringLiteral("TLV-ANY")));
        return email;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode keeps QStandardPaths away from the real user folders.
        QStandardPaths::setTestModeEnabled(true);
        // English locale, so the toast texts compared below come out in English.
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(test::backendSettings(&backend));
    }

    void init()
    {
        // A new temporary folder per test, with TALVORA_BOX_DIR set to a boxes folder inside it
        // before the first run starts.
        dataDir = std::make_unique<QTemporaryDir>();
        qputenv("TALVORA_BOX_DIR", dataDir->filePath(QStringLiteral("boxes")).toUtf8());
        // An in-memory credential store shared by every run of this test. A restart within the
        // test therefore finds the session the previous run stored.
        credentials = std::make_shared<MemoryCredentialStore>();
        startRun(backend);
    }

    void cleanup()
    {
        // Empties the locator, puts the default time source back and resets the dev backend's
        // knobs. The next test's init then starts from defaults.
        ServiceLocator::instance().clear();
        setTimeSource(nullptr);
        test::resetDevKnobs();
        qunsetenv("TALVORA_BOX_DIR");
    }

    void signUpLowerCasesTheEmailAndSignsIn()
    {
        QSignalSpy toasts(notifications, &NotificationService::toast);
        // The mixed-case prefix makes the address differ from its lower-cased form.
        const QString email = QStringLiteral("Mixed.Case-") + test::uniqueEmail(QStringLiteral("Up"));
        const QString password = test::freshPassword();
        // Registered with an empty invite code.
        QCoro::waitFor(auth->registerUser(email, password, password, QString()));
        // The login follows the sign-up asynchronously, hence polling for up to 15 s.
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), 15000);

        QCOMPARE(auth->username(), email.toLower());
        QCOMPARE(auth->user()->email, email.toLower());
        // Two success toasts with empty texts: the sign-up and the login.
        const auto shown = toastsOf(toasts);
        QCOMPARE(shown.size(), 2);
        for (const Toast &t : shown) {
            QCOMPARE(t.kind, Success);
            QVERIFY(t.text.isEmpty());
        }
        // The verification e-mail went to the lower-cased address; a resend sends another one.
        QTRY_COMPARE(mailsTo(email.toLower()).size(), 1);
        QCoro::waitFor(auth->resendVerificationEmail());
        QTRY_COMPARE(mailsTo(email.toLower()).size(), 2);
        QVERIFY(!notifications->loading());
        // The prefix makes email differ from email.toLower(), so in practice this requires that no
        // mail went to the mixed-case address.
        QVERIFY(mailsTo(email).isEmpty() || email == email.toLower());
    }

    void refusedSignUpsStartNoLogin_data()
    {
        // mismatch picks between a confirmation that differs from the password and a seeded user's
        // address that already exists.
        QTest::addColumn<bool>("mismatch");
        QTest::addColumn<QString>("expectedToast");
        QTest::newRow("passwords differ") << true << "Inconsistent password";
        QTest::newRow("e-mail already taken") << false << "Account already exists for this username.";
    }

    void refusedSignUpsStartNoLogin()
    {
        QFETCH(bool, mismatch);
        QFETCH(QString, expectedToast);
        QSignalSpy toasts(notifications, &NotificationService::toast);
        QSignalSpy loginChanges(auth, &AuthService::isLoginChanged);

        // A fresh address when the passwords differ. The first seeded user's address for the taken
        // case.
        const QString email = mismatch ? test::uniqueEmail(QStringLiteral("mismatch")) : test::seedUsers().at(0).email;
        const QString password = test::freshPassword();
        QCoro::waitFor(auth->registerUser(email, password, mismatch ? password + QLatin1Char('x') : password, {}));
        QTest::qWait(300); // a login, had one started, would have begun by now

        const auto shown = toastsOf(toasts);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, Error);
        QCOMPARE(shown.first().text, expectedToast);
        QCOMPARE(loginChanges.count(), 0);
        QVERIFY(!auth->isLogin());
        if (mismatch) {
            // Nothing reached the server: no user, no mail.
            QVERIFY(mailsTo(email).isEmpty());
            auto *client = ServiceLocator::instance().find<ParseClient>();
            // A login with the same address and password fails with code 101, which shows the
            // sign-up never created the user.
            QCOMPARE(QCoro::waitFor(client->login(email, password)).error.code, 101);
        }
    }

    void storedLoginRestoresWithoutTheServer()
    {
        QString password;
        const QString email = signUpFreshUser(&password);
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), 15000);
        const QString objectId = auth->user()->objectId;

        // The next run cannot reach the server, yet finds the stored user and opens its box before isLogin.
        Settings down = backend;
        // A loopback port with nothing listening, so every request of this run fails.
        down.serverUrl = QStringLiteral("http://127.0.0.1:%1/parse").arg(test::closedLoopbackPort());
        startRun(down);
        auto *core = ServiceLocator::instance().find<AppCoreService>();
        QString boxAtLogin;
        // Records which box was open at the moment isLogin changes, to prove the box opens before
        // the signal.
        connect(auth, &AuthService::isLoginChanged, this, [&] {
            boxAtLogin = core->userBox() ? core->userBox()->filePath() : QStringLiteral("none");
        });
        // init restores the session from the data folder and credential store shared with the
        // first run.
        QCoro::waitFor(auth->init());
        QVERIFY(auth->isLogin());
        QCOMPARE(auth->username(), email.toLower());
        QCOMPARE(auth->user()->objectId, objectId);
        QVERIFY2(boxAtLogin.endsWith(AppCoreService::boxFileName(objectId)), qPrintable(boxAtLogin));
    }

    // A signed-in user's read waits to be sent again (the server cannot be reached) when the service, the backend
    // client or both are destroyed: nothing more is sent, nothing runs on what is gone, and the read ends; a service
    // that stays tells the user the read failed.
    void servicesGoneWhileAReadWaits_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("serviceGoes");
        QTest::addColumn<bool>("clientGoes");
        for (const char *operation : {"refreshUser", "getUserIviteCode"}) {
            QTest::addRow("%s, service goes", operation) << QString::fromLatin1(operation) << true << false;
            QTest::addRow("%s, client goes", operation) << QString::fromLatin1(operation) << false << true;
            QTest::addRow("%s, both go", operation) << QString::fromLatin1(operation) << true << true;
        }
    }

    void servicesGoneWhileAReadWaits()
    {
        QFETCH(QString, operation);
        QFETCH(bool, serviceGoes);
        QFETCH(bool, clientGoes);
        QString password;
        signUpFreshUser(&password);
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), 15000);

        // The next run restores the user without the server, then reads from it.
        auto clock = std::make_shared<ManualTimeSource>();
        setTimeSource(clock);
        Settings down = backend;
        down.serverUrl = QStringLiteral("http://127.0.0.1:%1/parse").arg(test::closedLoopbackPort());
        startRun(down);
        QCoro::waitFor(auth->init());
        QVERIFY(auth->isLogin());
        // The task is kept so its completion can be checked after the teardown. getUserIviteCode
        // is wrapped in a void coroutine so both operations fit one type.
        std::optional<QCoro::Task<void>> task;
        {
            test::LogCapture log; // until the read failed once and waits
            if (operation == QLatin1String("refreshUser"))
                task = auth->refreshUser();
            else
                task = [](AuthService *service) -> QCoro::Task<void> { co_await service->getUserIviteCode(); }(auth);
            QTRY_VERIFY(log.contains(QStringLiteral(" failed: ")));
        }
        // Not ready: the read is still waiting to be sent again when the teardown starts.
        QVERIFY(!task->isReady());

        const test::AfterTeardown after = test::tearDownWhileReadsWait(*clock, *notifications, [&] {
            if (serviceGoes)
                ServiceLocator::instance().remove<AuthService>();
            if (clientGoes)
                ServiceLocator::instance().remove<ParseClient>();
        });
        QVERIFY(task->isReady());
        QCOMPARE(after.retryLines, QStringList());
        QCOMPARE(after.givenUp, 1);
        // Only a service that is still there tells the user.
        QCOMPARE(after.toasts, serviceGoes ? 0 : 1);
    }

    void unreadableStoredChatsDoNotStopTheSignIn()
    {
        QString password;
        signUpFreshUser(&password);
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), 15000);
        const QString objectId = auth->user()->objectId;
        {
            auto box = ServiceLocator::instance().find<AppCoreService>()->userBox();
            // An object where a list is expected. The next line stores a truncated text that does
            // not parse at all.
            box->put("windowConfigList", "{\"not\": \"a list\"}");
            box->put("messageHistoryRecorder", "[{\"configUniqueKey\": 7");
            // Flushed and awaited, so the damaged values are written out before the next run opens
            // the box.
            QVERIFY(QCoro::waitFor(box->flushAsync()));
        }

        startRun(backend);
        QSignalSpy toasts(notifications, &NotificationService::toast);
        QCoro::waitFor(auth->init());
        QVERIFY(auth->isLogin());
        // At least one toast, and every toast is the unreadable-chats error.
        QVERIFY(!toasts.isEmpty());
        for (const Toast &t : toastsOf(toasts)) {
            QCOMPARE(t.kind, Error);
            QCOMPARE(t.text, QStringLiteral("Some stored chats could not be read."));
        }
        // The unreadable texts were kept aside, byte for byte, before anything wrote the keys again.
        auto box = ServiceLocator::instance().find<AppCoreService>()->userBox();
        QStringList keptAside;
        // The kept-aside copies are found by any key name containing "unreadable". The exact key
        // names are not checked.
        for (const std::string &key : box->keys()) {
            const QString name = QString::fromStdString(key);
            if (name.contains(QStringLiteral("unreadable")))
                keptAside << QString::fromStdString(*box->get(key));
        }
        // Sorted, because the order of the box keys is not relied on.
        keptAside.sort();
        QCOMPARE(keptAside, (QStringList{"[{\"configUniqueKey\": 7", "{\"not\": \"a list\"}"}));
        // The configuration list was written again as a valid array.
        QVERIFY(Json::parse(*box->get("windowConfigList"), nullptr, false).is_array());
        QCOMPARE(auth->user()->objectId, objectId);
    }

    // A user whose box cannot be opened is told so and left signed out, whether signing in or restored at start; the
    // session is not kept, so the next start does not try again.
    void unopenableBoxLeavesTheUserSignedOut_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("signing in") << false;
        QTest::newRow("stored session at start") << true;
    }

    void unopenableBoxLeavesTheUserSignedOut()
    {
        QFETCH(bool, atStart);
        QString password;
        const QString email = signUpFreshUser(&password);
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), 15000);
        // A weak pointer lets the test wait for the box to be released without keeping it alive
        // itself.
        const std::weak_ptr<StorageBox> previousBox = ServiceLocator::instance().find<AppCoreService>()->userBox();
        if (!atStart)
            QCoro::waitFor(auth->logout());
        // The run ends once its last writes are done (an open box would be handed out again).
        ServiceLocator::instance().clear();
        QTRY_VERIFY(previousBox.expired());
        // The boxes' folder is taken by a file: no box can be made there.
        const QString boxes = AppCoreService::boxFolder();
        // Removes the box folder, then puts an empty regular file at its path.
        QVERIFY(QDir(boxes).removeRecursively());
        {
            QFile blocker(boxes);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }

        startRun(backend);
        QSignalSpy toasts(notifications, &NotificationService::toast);
        QSignalSpy logins(auth, &AuthService::isLoginChanged);
        if (atStart)
            QCoro::waitFor(auth->init());
        else
            QCoro::waitFor(auth->login(email, password));
        QVERIFY(!auth->isLogin());
        // isLoginChanged never fired, not even on and off again.
        QCOMPARE(logins.count(), 0);
        const auto shown = toastsOf(toasts);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, Error);
        QCOMPARE(shown.first().text, AuthService::kStorageUnavailableText);
        auto *client = ServiceLocator::instance().find<ParseClient>();
        // The backend client holds no current user either.
        QVERIFY(!client->currentUser());

        // The next start finds no stored session: no second attempt, no toast.
        startRun(backend);
        QSignalSpy nextToasts(notifications, &NotificationService::toast);
        QCoro::waitFor(auth->init());
        QVERIFY(!auth->isLogin());
        QCOMPARE(nextToasts.count(), 0);
        // Nothing stored remains: restoring gives no user.
        QVERIFY(!QCoro::waitFor(ServiceLocator::instance().find<ParseClient>()->restoreCurrentUser()));
    }

    void storedFilesAreForTheUserAlone()
    {
        QString password;
        signUpFreshUser(&password);
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), 15000);
        // startRun always registers a ParseHttpClient, so this downcast holds.
        const auto *client = static_cast<ParseHttpClient *>(ServiceLocator::instance().find<ParseClient>());
        const QString boxFile = ServiceLocator::instance().find<AppCoreService>()->userBox()->filePath();
        // 0700: only the owner may read, write or enter the folders. 0600: only the owner may read
        // and write the files.
        QCOMPARE(test::fileMode(client->settings().dataDir), 0700);
        QCOMPARE(test::fileMode(client->currentUserFilePath()), 0600);
        QCOMPARE(test::fileMode(AppCoreService::boxFolder()), 0700);
        QCOMPARE(test::fileMode(boxFile), 0600);
    }

    // Where no credential store keeps the session, the user is told once per run that the sign-in lasts for it.
    void sessionForTheRunOnlyIsToldOnce()
    {
        // Replaced before the new run, so this run's client is built with the store that keeps
        // nothing.
        credentials = std::make_shared<NoCredentialStore>();
        startRun(backend);
        QSignalSpy toasts(notifications, &NotificationService::toast);
        const test::SeedUser demo = test::seedUsers().at(0);
        QCoro::waitFor(auth->login(demo.email, demo.password));
        QVERIFY(auth->isLogin());
        QCoro::waitFor(auth->logout());
        // A second login in the same run must not repeat the notice.
        QCoro::waitFor(auth->login(demo.email, demo.password));
        QVERIFY(auth->isLogin());

        QList<Toast> told;
        for (const Toast &t : toastsOf(toasts)) {
            // Only Info toasts are counted; the logins may add success toasts.
            if (t.kind == Info)
                told << t;
        }
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().text, AuthService::kSessionNotKeptText);
        // Nothing of the session was kept for the next start.
        startRun(backend);
        QCoro::waitFor(auth->init());
        QVERIFY(!auth->isLogin());
    }

    void debugUserTurnsDebugOnForTheRun()
    {
        const auto users = test::seedUsers();
        // The first seeded user whose record has isDebug set to true.
        auto debugUser = std::find_if(users.begin(), users.end(),
                                      [](const auto &u) { return u.record.value("isDebug", false); });
        QVERIFY(debugUser != users.end());
        // The upper-cased address must still log in.
        QCoro::waitFor(auth->login(debugUser->email.toUpper(), debugUser->password));
        QVERIFY(auth->isLogin());
        auto *core = ServiceLocator::instance().find<AppCoreService>();
        QVERIFY(core->isDebug());
        QCoro::waitFor(auth->logout());
        QVERIFY(!auth->isLogin());
        QVERIFY(core->isDebug()); // never set back within the run
    }

    void inviteCodesOfTheSignedInUser()
    {
        const test::SeedUser demo = test::seedUsers().at(0);
        QCoro::waitFor(auth->login(demo.email, demo.password));
        QVERIFY(auth->isLogin());
        const Json codes = QCoro::waitFor(auth->getUserIviteCode());
        const Json expected = demo.record.at("inviteCodes");
        QCOMPARE(codes.size(), expected.size());
        std::set<std::string> got;
        for (const Json &row : codes) {
            QCOMPARE(row.at("className").get<std::string>(), std::string("InviteCode"));
            QCOMPARE(row.at("userId").get<std::string>(), auth->user()->objectId.toStdString());
            // Each code is tagged "+used" when used, so comparing the sets checks both the codes
            // and their used flags, in any order.
            got.insert(row.at("code").get<std::string>() + (row.at("used").get<bool>() ? "+used" : ""));
        }
        std::set<std::string> want;
        for (const Json &code : expected)
            want.insert(code.at("code").get<std::string>() + (code.value("used", false) ? "+used" : ""));
        QVERIFY(got == want);

        QCoro::waitFor(auth->logout());
        QVERIFY(QCoro::waitFor(auth->getUserIviteCode()).empty()); // signed out: nothing to list
    }

    void nothingOfOneUserReachesTheNext()
    {
        QString passwordA;
        signUpFreshUser(&passwordA);
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), 15000);
        const QString userA = auth->user()->objectId;
        auto *history = ServiceLocator::instance().find<ChatHistoryService>();
        // A configuration with a title only user A has, inserted through the history service,
        // which saves it to A's box.
        auto mine = std::make_shared<AIControllerConfig>(0, QString(), true, Json::object(),
                                                         AIControllerConfig::Options{.defaultTitle = "A's chat"});
        history->insertConfig(mine);
        // Polls until the save has reached A's box.
        QTRY_VERIFY(storedConfigKeys(userA).contains(mine->uniqueKey()));

        QCoro::waitFor(auth->logout());
        QVERIFY(!auth->isLogin());
        // Logout removes the history service, so B's sign-in gets a new one.
        QVERIFY(!ServiceLocator::instance().isRegistered<ChatHistoryService>());

        QString passwordB;
        signUpFreshUser(&passwordB);
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), 15000);
        const QString userB = auth->user()->objectId;
        QVERIFY(userB != userA);
        QVERIFY(!listedConfigKeys().contains(mine->uniqueKey()));
        // Forces a save of B's list, so the check below reads what B's run wrote.
        QVERIFY(QCoro::waitFor(ServiceLocator::instance().find<ChatHistoryService>()->saveConfigList()));
        QVERIFY(!storedConfigKeys(userB).contains(mine->uniqueKey()));
        QVERIFY(storedConfigKeys(userA).contains(mine->uniqueKey()));
    }

    void checkInThenRefusal()
    {
        // Time runs 1000 times as fast: the 600 s wait passes in about 0.6 s of real time.
        auto clock = std::make_shared<AcceleratedTimeSource>(1000.0);
        setTimeSource(clock);
        QString password;
        signUpFreshUser(&password);
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), 15000);
        // The balance is read fresh from the server before the claim.
        QCoro::waitFor(auth->refreshUser());
        const qint64 before = auth->coinBalance();
        QSignalSpy toasts(notifications, &NotificationService::toast);

        QCoro::waitFor(auth->checkToGetCoin());
        QVERIFY(!auth->canCheckIn());
        QVERIFY(auth->coinBalance() > before);
        QVERIFY(!notifications->loading());
        QCOMPARE(toasts.count(), 0);
        // After the claim, the service asked the clock for a 600000 ms (600 s) wait.
        QVERIFY(std::find(clock->requestedWaits().begin(), clock->requestedWaits().end(),
                          std::chrono::milliseconds(600000)) != clock->requestedWaits().end());
        QTRY_VERIFY_WITH_TIMEOUT(auth->canCheckIn(), 5000); // 600 s later

        const qint64 after = auth->coinBalance();
        QCoro::waitFor(auth->checkToGetCoin()); // a second claim within the server's cooldown
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toastsOf(toasts).first().kind, Error);
        QVERIFY(!toastsOf(toasts).first().text.isEmpty());
        // The refusal leaves check-in available and the balance unchanged.
        QVERIFY(auth->canCheckIn());
        QCOMPARE(auth->coinBalance(), after);
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application. The moc include is needed because
// this .cpp declares a Q_OBJECT class.
QTEST_GUILESS_MAIN(AuthServiceTest)
#include "test_authservice.moc"
