/*
 * Integration tests drive ParseHttpClient against a running dev backend: sign-up, login, logout
 * and session restore across client instances, cloud function calls and class reads compared with
 * seed data, an equality query on invite codes, and a live query that follows a drawing task to
 * completion. initTestCase must run first because it fills m_settings. Tests that persist a user
 * copy those settings and point them at their own temporary data folder, so the saved current-user
 * files of one test never reach another. Coroutine results are awaited synchronously, and a failed
 * response prints the server error through describe.
 */
#include "backend/credentialstore.h"
#include "backend/parsehttpclient.h"
#include "support/jsoncompare.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <set>

using namespace talvora;

namespace {

// Blocks on QCoro::waitFor, which runs the event loop until the task finishes, so each test reads
// results strictly in sequence.
template<typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Keys come back in the order items() yields them; functionsAndClasses relies on that order to
// check which four keys lead each row.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Used as the QVERIFY2 message, so a failed call reports the server's error text instead of a bare
// false.
QString describe(const ParseResponse &response)
{
    return response.success ? QStringLiteral("success") : response.error.toString();
}

} // namespace

// The backend client against the running dev backend.
class TestParseClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void accountLifecycle();
    void functionsAndClasses();
    void inviteCodesOfSeededUser();
    void liveQueryFollowsDrawingTask();

private:
    // Without a store argument, a fresh MemoryCredentialStore is used. A refused initialization
    // only logs a warning rather than failing here, so the problem surfaces in the caller's later
    // checks.
    std::unique_ptr<ParseHttpClient> newClient(std::shared_ptr<CredentialStore> credentials = nullptr);

    // Lives for the whole test case; backendParseSettings makes it the default data folder in
    // m_settings.
    QTemporaryDir m_dataDir;
    ParseSettings m_settings;
};

void TestParseClient::initTestCase()
{
    QVERIFY(m_dataDir.isValid());
    // Fails the whole case early if the backend settings cannot be built, since every test needs
    // them.
    QVERIFY(test::backendParseSettings(&m_settings, m_dataDir.path()));
}

std::unique_ptr<ParseHttpClient> TestParseClient::newClient(std::shared_ptr<CredentialStore> credentials)
{
    auto client = std::make_unique<ParseHttpClient>(credentials ? std::move(credentials)
                                                                : std::make_shared<MemoryCredentialStore>());
    if (!await(client->initialize(m_settings)))
        qWarning("the backend client refused its settings");
    return client;
}

void TestParseClient::accountLifecycle()
{
    QTemporaryDir dataDir;
    ParseSettings settings = m_settings;
    // A private data folder keeps the current-user file written at sign-up apart from other tests.
    settings.dataDir = dataDir.path();
    // Shared with nextRun and thirdRun below, so they can find the session token that this client
    // stores or removes.
    auto credentials = std::make_shared<MemoryCredentialStore>();
    ParseHttpClient client(credentials);
    QVERIFY(await(client.initialize(settings)));
    const QString email = test::uniqueEmail(QStringLiteral("parse"));
    const QString password = test::freshPassword();

    // Sign-up signs the new user in with the server's defaults.
    const ParseResponse signUp = await(client.signUp(email, password, email, Json{{"inviteCode", ""}}));
    QVERIFY2(signUp.success, qPrintable(describe(signUp)));
    QVERIFY(client.currentUser());
    const ParseUser user = *client.currentUser();
    QVERIFY(!user.objectId.isEmpty());
    QCOMPARE(user.username, email);
    QCOMPARE(user.email, email);
    QVERIFY(!user.sessionToken.isEmpty());
    // The session token lives in the sessionToken member, not in fields, and the password is never
    // echoed back.
    QVERIFY(user.fields["balance"].is_number_integer());
    JSON_COMPARE(user.fields["emailVerified"], Json(false));
    JSON_COMPARE(user.fields["inviteCode"], Json(""));
    QVERIFY(!user.fields.contains("sessionToken"));
    QVERIFY(!user.fields.contains("password"));
    // The sign-up result and the stored user fields must be the same JSON.
    JSON_COMPARE(signUp.result, user.fields);
    QVERIFY(client.isSessionPersisted());
    QVERIFY(QFile::exists(client.currentUserFilePath()));

    // "/users/me" re-reads the same user.
    const ParseResponse me = await(client.fetchCurrentUser());
    QVERIFY2(me.success, qPrintable(describe(me)));
    JSON_COMPARE(me.result["objectId"], Json(user.objectId.toStdString()));
    QVERIFY(me.result["balance"].is_number_integer());

    const ParseResponse verification = await(client.requestVerificationEmail(email));
    QVERIFY2(verification.success, qPrintable(describe(verification)));

    // The spy is created just before logout, so a count of 1 means logout emitted exactly one
    // change.
    QSignalSpy changed(&client, &ParseClient::currentUserChanged);
    const ParseResponse logout = await(client.logout());
    QVERIFY2(logout.success, qPrintable(describe(logout)));
    QVERIFY(!client.currentUser());
    QCOMPARE(changed.count(), 1);
    QVERIFY(!QFile::exists(client.currentUserFilePath()));
    // Logout removes the session token from the credential store, not only from memory.
    QCOMPARE(await(credentials->read(client.sessionTokenKey())), std::nullopt);

    // A wrong password is an answer, not an exception, and signs nobody in.
    const ParseResponse wrong = await(client.login(email, password + QStringLiteral("x")));
    QVERIFY(!wrong.success);
    QCOMPARE(wrong.error.kind, ParseError::Kind::Server);
    // The server's error code is passed through unchanged in the error.
    QCOMPARE(wrong.error.code, 101);
    QVERIFY(!wrong.error.message.isEmpty());
    QVERIFY(!client.currentUser());

    const ParseResponse login = await(client.login(email, password));
    QVERIFY2(login.success, qPrintable(describe(login)));
    QCOMPARE(client.currentUser()->objectId, user.objectId);
    QVERIFY(client.currentUser()->fields["balance"].is_number_integer());

    // The next run restores the user from the data folder and the credential store, and its session works.
    ParseHttpClient nextRun(credentials);
    QVERIFY(await(nextRun.initialize(settings)));
    const std::optional<ParseUser> restored = await(nextRun.restoreCurrentUser());
    QVERIFY(restored);
    QCOMPARE(restored->objectId, user.objectId);
    QCOMPARE(restored->username, email);
    // The restored token equals the one from the second login, the session still open on the first
    // client.
    QCOMPARE(restored->sessionToken, client.currentUser()->sessionToken);
    const ParseResponse meAgain = await(nextRun.fetchCurrentUser());
    QVERIFY2(meAgain.success, qPrintable(describe(meAgain)));

    // The first instance ends the session; the second one then holds a session the server no longer knows, and its
    // logout still forgets the stored user.
    QVERIFY(await(client.logout()).success);
    // The stale token no longer matches any server session, yet logout still reports success.
    const ParseResponse staleLogout = await(nextRun.logout());
    QVERIFY2(staleLogout.success, qPrintable(describe(staleLogout)));
    QVERIFY(!nextRun.currentUser());
    ParseHttpClient thirdRun(credentials);
    QVERIFY(await(thirdRun.initialize(settings)));
    // Nothing is restored, because the stale logout removed both the saved user file and the
    // stored token.
    QVERIFY(!await(thirdRun.restoreCurrentUser()));
}

void TestParseClient::functionsAndClasses()
{
    auto client = newClient();
    // The six package and platform texts that getConfigs expects.
    const Json params{{"version", "0.1.0"},         {"appName", "Talvora"},          {"buildNumber", "1"},
                      {"packageName", "app.talvora"}, {"operatingSystem", "windows"}, {"operatingSystemVersion", "10"}};
    const ParseResponse configs = await(client->callFunction(QStringLiteral("getConfigs"), params));
    QVERIFY2(configs.success, qPrintable(describe(configs)));
    QVERIFY(configs.result.is_object());
    QVERIFY(!configs.result.empty());

    // An unknown function is a server answer with CloudCodeError, not a transport failure.
    const ParseResponse missing = await(client->callFunction(QStringLiteral("noSuchFunction"), Json::object()));
    QVERIFY(!missing.success);
    QCOMPARE(missing.error.kind, ParseError::Kind::Server);
    QCOMPARE(missing.error.code, ParseError::CloudCodeError);

    const ParseResponse pins = await(client->getAll(QStringLiteral("defaultPin")));
    QVERIFY2(pins.success, qPrintable(describe(pins)));
    QVERIFY(pins.result.is_array());
    // Counts and the sets of uniqueKey are compared, so row order does not matter; a row without
    // uniqueKey counts as "".
    const Json seeded = test::seedRows("defaultPin");
    QVERIFY(!seeded.empty());
    QCOMPARE(pins.result.size(), seeded.size());
    std::set<std::string> seededKeys;
    for (const Json &row : seeded)
        seededKeys.insert(row.value("uniqueKey", ""));
    std::set<std::string> readKeys;
    for (const Json &row : pins.result) {
        const auto keys = keysOf(row);
        // More than four keys means at least one data column follows the four metadata keys
        // checked in order below.
        QVERIFY(keys.size() > 4);
        QCOMPARE(std::vector(keys.begin(), keys.begin() + 4),
                 (std::vector<std::string>{"className", "objectId", "createdAt", "updatedAt"}));
        JSON_COMPARE(row["className"], Json("defaultPin"));
        // isTemplate may be absent, but when present it must be a real boolean.
        QVERIFY(!row.contains("isTemplate") || row["isTemplate"].is_boolean());
        readKeys.insert(row.value("uniqueKey", ""));
    }
    QCOMPARE(readKeys, seededKeys);
}

void TestParseClient::inviteCodesOfSeededUser()
{
    // The first seeded user must own invite codes, or the comparison below would prove nothing.
    const auto users = test::seedUsers();
    QVERIFY(!users.empty());
    const test::SeedUser &seeded = users.front();
    QVERIFY(!seeded.record["inviteCodes"].empty());

    QTemporaryDir dataDir;
    ParseSettings settings = m_settings;
    settings.dataDir = dataDir.path();
    ParseHttpClient client(std::make_shared<MemoryCredentialStore>());
    QVERIFY(await(client.initialize(settings)));
    const ParseResponse login = await(client.login(seeded.email, seeded.password));
    QVERIFY2(login.success, qPrintable(describe(login)));

    // Stored as JSON so it compares directly with each row's userId field.
    const Json userId = client.currentUser()->objectId.toStdString();
    const ParseResponse codes = await(client.queryEqual(QStringLiteral("InviteCode"), QStringLiteral("userId"), userId));
    QVERIFY2(codes.success, qPrintable(describe(codes)));
    // Pairs of code and used flag; the sets ignore order, and duplicate pairs collapse into one.
    std::set<std::pair<std::string, bool>> expected;
    for (const Json &code : seeded.record["inviteCodes"])
        expected.emplace(code["code"].get<std::string>(), code["used"].get<bool>());
    std::set<std::pair<std::string, bool>> read;
    for (const Json &row : codes.result) {
        JSON_COMPARE(row["className"], Json("InviteCode"));
        JSON_COMPARE(row["userId"], userId);
        read.emplace(row["code"].get<std::string>(), row["used"].get<bool>());
    }
    QCOMPARE(read, expected);
    // Ends the seeded user's session so it stays clean for other runs.
    QVERIFY(await(client.logout()).success);
}

void TestParseClient::liveQueryFollowsDrawingTask()
{
    QTemporaryDir dataDir;
    ParseSettings settings = m_settings;
    settings.dataDir = dataDir.path();
    ParseHttpClient client(std::make_shared<MemoryCredentialStore>());
    QVERIFY(await(client.initialize(settings)));
    const QString email = test::uniqueEmail(QStringLiteral("draw"));
    QVERIFY(await(client.signUp(email, test::freshPassword(), email, Json{{"inviteCode", ""}})).success);

    // sendDcMsg answers with the id of the message object that tracks the drawing.
    const ParseResponse task =
        await(client.callFunction(QStringLiteral("sendDcMsg"), Json{{"prompt", "a lighthouse at dusk, oil painting"}}));
    QVERIFY2(task.success, qPrintable(describe(task)));
    QVERIFY(task.result["msgObjectId"].is_string());
    const std::string id = task.result["msgObjectId"].get<std::string>();

    LiveQueryClient &live = client.liveQuery();
    // The subscription filters on objectId, so only this task's object should arrive.
    auto subscription = live.subscribe(QStringLiteral("MidJourneyMsg"), Json{{"objectId", id}});
    std::vector<Json> updates;
    // The lambda captures updates by reference; the subscription lives until unsubscribe at the
    // end of this method.
    connect(subscription.get(), &LiveQuerySubscription::updated, this,
            [&updates](const Json &object) { updates.push_back(object); });
    QSignalSpy errors(subscription.get(), &LiveQuerySubscription::errorOccurred);

    // Waits up to 20 seconds until the latest update reports process 100.
    QTRY_VERIFY_WITH_TIMEOUT(!updates.empty() && updates.back()["process"] == Json(100), 20000);
    QCOMPARE(errors.count(), 0);
    // Starts at -1 so a first update with process 0 passes; every later update must not go
    // backwards.
    int previous = -1;
    for (const Json &update : updates) {
        JSON_COMPARE(update["className"], Json("MidJourneyMsg"));
        JSON_COMPARE(update["objectId"], Json(id));
        QVERIFY(update["image"].is_string());
        QVERIFY(update["process"].is_number_integer());
        QVERIFY(update["process"].get<int>() >= previous);
        previous = update["process"].get<int>();
    }
    // Unsubscribing before updates goes out of scope stops the lambda from writing into a dead
    // vector.
    live.unsubscribe(subscription);
}

QTEST_GUILESS_MAIN(TestParseClient)
#include "test_parseclient.moc"
