#pragma once

// For the benchmarks that run the program's services and screens in their own process, as main() builds them,
// against the running dev backend (source its backend.env; run under a display as the tests are):
// - a user with stored chats, made in a child process (this executable started with a maker argument) so that the
//   measuring process holds nothing of the making;
// - the program itself, up to its login page, in a fresh home;
// - waiting for what the window shows, and reading the memory of a process.
//
// Q_IMPORT_QML_PLUGIN for every QML module of the program comes from the generated bench_plugins.h, which the
// benchmark's source includes once.

#include "appcoreservice.h"
#include "backend/credentialstore.h"
#include "backend/parsehttpclient.h"
#include "locator.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "scenegraphsetup.h"
#include "settings.h"
#include "startuptrace.h"
#include "storage/storagebox.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickStyle>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace talvora::bench {

// Lets the event loop run for `ms`.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        runFor(5);
    }
    return true;
}

// Whether the window shows a visible item with this object name.
inline bool shows(QQuickWindow *window, const char *name)
{
    return window && findVisibleItem(window->contentItem(), QString::fromLatin1(name));
}

// The child's part: signs up a fresh user, opens the user's box and lets `fill` write the stored chats into it
// (`fill` yields the chat list's configurations), then prints "user <email> <password> <objectId> <bytes of the
// stored texts>". Yields the child's exit code.
inline int makeStoredUser(const std::function<Json(const std::shared_ptr<StorageBox> &)> &fill)
{
    Settings settings = Settings::defaults();
    settings.applyEnvironment();
    ParseHttpClient client(std::make_shared<MemoryCredentialStore>());
    ParseSettings parse;
    parse.serverUrl = settings.serverUrl;
    parse.liveQueryUrl = settings.liveQueryUrl;
    parse.applicationId = settings.appId;
    parse.clientKey = settings.clientKey;
    QCoro::waitFor(client.initialize(parse));
    const QString email = QStringLiteral("bench-%1@talvora.test").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString password = QStringLiteral("Bench-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    Json fields = Json::object();
    fields["inviteCode"] = "TLV-ANY";
    const ParseResponse signedUp = QCoro::waitFor(client.signUp(email, password, email, fields));
    if (!signedUp.success || !client.currentUser()) {
        std::fprintf(stderr, "sign-up failed: %s\n", qPrintable(signedUp.error.message));
        return 2;
    }
    const QString objectId = client.currentUser()->objectId;
    auto box = QCoro::waitFor(StorageBox::open(
        QDir(AppCoreService::boxFolder()).filePath(AppCoreService::boxFileName(objectId))));
    if (!box)
        return 3;
    box->put("windowConfigList", fill(box).dump());
    if (!box->flush())
        return 4;
    size_t stored = 0;
    for (const std::string &key : box->keys())
        stored += box->value(key)->size();
    std::printf("user %s %s %s %zu\n", qPrintable(email), qPrintable(password), qPrintable(objectId), stored);
    return 0;
}

struct StoredUser {
    QString email;
    QString password;
    QString objectId;
    double storedMb = 0; // the stored texts (the file is a little larger)
};

// A home of its own for the program (data, configuration and boxes in a temporary folder), set in the environment
// for this process and the children it starts; put back as it was when destroyed.
class FreshHome {
public:
    FreshHome()
    {
        qputenv("TALVORA_BOX_DIR", m_dir.filePath(QStringLiteral("boxes")).toUtf8());
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    }
    ~FreshHome() { qunsetenv("TALVORA_BOX_DIR"); }
    FreshHome(const FreshHome &) = delete;
    FreshHome &operator=(const FreshHome &) = delete;

private:
    QTemporaryDir m_dir;
};

// Runs this executable with `arguments` (which make it call makeStoredUser) and reads the user it made.
inline std::optional<StoredUser> makeStoredUserInChild(const QStringList &arguments)
{
    QProcess maker;
    maker.setProgram(QCoreApplication::applicationFilePath());
    maker.setArguments(arguments);
    maker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    maker.start();
    if (!maker.waitForFinished(600000) || maker.exitStatus() != QProcess::NormalExit || maker.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> fields = maker.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 5 || fields[0] != "user")
        return std::nullopt;
    return StoredUser{QString::fromUtf8(fields[1]), QString::fromUtf8(fields[2]), QString::fromUtf8(fields[3]),
                      fields[4].toDouble() / (1024.0 * 1024.0)};
}

// The program as main() builds it (services, then the root view), waiting for its login page. The credential store
// keeps sessions in memory only. The services and the view go when it is destroyed.
class Program {
public:
    Program()
    {
        auto &locator = ServiceLocator::instance();
        locator.clear();
        Settings settings = Settings::defaults();
        settings.applyEnvironment();
        locator.put(std::make_unique<Settings>(settings));
        locator.put(std::make_unique<NotificationService>());
        locator.put<ParseClient>(std::make_unique<ParseHttpClient>(std::make_shared<MemoryCredentialStore>()));
        auto *controller = locator.put(std::make_unique<MainController>());
        m_startup.emplace(initServices(controller));
        limitTextureAtlas();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Shell/RootApp.qml")));
        if (!m_engine->rootObjects().isEmpty())
            m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    }
    ~Program()
    {
        m_engine.reset();
        ServiceLocator::instance().clear();
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    QQuickWindow *window() const { return m_window; }
    bool waitForLoginPage() { return m_window && waitUntil([this] { return shows(m_window, "loginPage"); }, 60000); }

private:
    std::optional<QCoro::Task<void>> m_startup;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

// The memory of a process, from /proc/<pid>/smaps_rollup and status, in MiB.
struct ProcessMemory {
    double rss = 0;
    double pss = 0;
    double privateMb = 0; // private clean + private dirty: what the process alone holds
    // Anonymous pages (heaps, thread arenas, stacks): the part of private memory that does not depend on which pages
    // of the shared libraries other processes on the machine happen to map too.
    double anonymous = 0;
    double peak = 0;      // the highest RSS since the start or since clearPeak()
};

inline ProcessMemory memoryOf(qint64 pid = 0)
{
    const QString dir = pid > 0 ? QStringLiteral("/proc/%1/").arg(pid) : QStringLiteral("/proc/self/");
    ProcessMemory memory;
    auto read = [](const QString &path, const std::function<void(const QByteArray &, double)> &take) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2)
                take(parts[0], parts[1].toDouble() / 1024);
        }
    };
    read(dir + QStringLiteral("smaps_rollup"), [&](const QByteArray &name, double mb) {
        if (name == "Rss:")
            memory.rss = mb;
        else if (name == "Pss:")
            memory.pss = mb;
        else if (name == "Private_Clean:" || name == "Private_Dirty:")
            memory.privateMb += mb;
        else if (name == "Anonymous:")
            memory.anonymous = mb;
    });
    read(dir + QStringLiteral("status"), [&](const QByteArray &name, double mb) {
        if (name == "VmHWM:")
            memory.peak = mb;
    });
    return memory;
}

// Starts counting this process's peak RSS again from now.
inline void clearPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// What the child fills a stored user's box with, given the maker's argument; yields the chat list's configurations.
using StoreFilling = std::function<Json(const std::shared_ptr<StorageBox> &box, const QString &argument)>;

// The main() of these benchmarks: started as `<self> --make-stored-user ARGUMENT` it is the child that makes a stored
// user (see makeStoredUserInChild); otherwise the GUI application with the program's Quick Controls style, developer
// logging off, then Google Benchmark.
inline int programBenchmarkMain(int argc, char **argv, const StoreFilling &fill)
{
    if (argc == 3 && qstrcmp(argv[1], "--make-stored-user") == 0) {
        QCoreApplication app(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
        const QString argument = QString::fromLocal8Bit(argv[2]);
        return makeStoredUser([&](const std::shared_ptr<StorageBox> &box) { return fill(box, argument); });
    }
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A stored user made in a child with this maker argument.
inline std::optional<StoredUser> makeStoredUserInChild(const QString &argument)
{
    return makeStoredUserInChild(QStringList{QStringLiteral("--make-stored-user"), argument});
}

} // namespace talvora::bench
