// The composition root: settings, the backend client, the services and the root view.
#include "appcoreservice.h"
#include "backend/keychaincredentialstore.h"
#include "backend/parsehttpclient.h"
#include "locator.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "scenegraphsetup.h"
#include "settings.h"
#include "startuptrace.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Talvora_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_DiscoverPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_ShellPlugin)

Q_LOGGING_CATEGORY(lcApp, "talvora.app")

using namespace talvora;

namespace {

// An empty screenshot path means no picture is taken.
struct Options {
    QString screenshot;
    bool quitAfterScreenshot = false;
    bool help = false;
};

// Starts at 1 to skip the program path. Unknown arguments are left to Settings::load. A trailing
// --screenshot with no file is ignored, and "--screenshot a.png" consumes both entries.
Options parseOptions(const QStringList &arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            options.help = true;
        else if (a == QLatin1String("--screenshot") && i + 1 < arguments.size())
            options.screenshot = arguments.at(++i);
        else if (a == QLatin1String("--quit-after-screenshot"))
            options.quitAfterScreenshot = true;
    }
    return options;
}

// Saves a picture of the window once the services are ready and the next frames have been drawn.
void screenshotWhenReady(QQmlApplicationEngine &engine, MainController *controller, const Options &options)
{
    // options is captured by value because the parameter is a reference to main's local. engine is
    // the timer's context, so the shot is dropped if the engine goes first.
    auto shoot = [&engine, options] {
        // Leave the view a moment to lay out and draw what the ready state shows.
        QTimer::singleShot(1500, &engine, [&engine, options] {
            const auto roots = engine.rootObjects();
            auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
            if (!window) {
                std::fprintf(stderr, "screenshot: no window\n");
                return;
            }
            QDir().mkpath(QFileInfo(options.screenshot).absolutePath());
            const bool saved = window->grabWindow().save(options.screenshot);
            std::fprintf(stdout, "%s: %s\n", saved ? "screenshot saved" : "screenshot failed",
                         qPrintable(QFileInfo(options.screenshot).absoluteFilePath()));
            std::fflush(stdout);
            // Exits with 1 when saving failed, so a script can tell.
            if (options.quitAfterScreenshot)
                QCoreApplication::exit(saved ? 0 : 1);
        });
    };
    // If the services are already ready, no change signal would come, so the shot starts at once.
    // Otherwise the single-shot connection fires on the first change and then disconnects.
    if (controller->servicesReady())
        shoot();
    else
        QObject::connect(controller, &MainController::servicesReadyChanged, &engine, shoot,
                         Qt::SingleShotConnection);
}

} // namespace

int main(int argc, char *argv[])
{
    // What needs no window is answered before the GUI application object, which needs a reachable display.
    QCoreApplication::setApplicationName(QStringLiteral("Talvora"));
    QCoreApplication::setOrganizationName(QString());
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Help is answered before settings are loaded or any display is needed.
    const Options options = parseOptions(arguments);
    if (options.help) {
        std::fprintf(stdout,
                     "Usage: talvora [options]\n"
                     "  --screenshot FILE         save a picture of the window once ready\n"
                     "  --quit-after-screenshot   quit after saving it\n\n%s",
                     qPrintable(Settings::helpText()));
        return 0;
    }

    QStringList problems;
    // Load problems are only warned about; a settings object that fails validation ends the
    // program with code 2 before the GUI starts.
    auto settings = std::make_unique<Settings>(Settings::load(arguments, &problems));
    for (const QString &problem : problems)
        qCWarning(lcApp).noquote() << problem;
    if (!settings->validate().isEmpty())
        return 2;

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Talvora"));

    auto &locator = ServiceLocator::instance();
    // The locator takes ownership; settings is empty after this line.
    locator.put(std::move(settings));

    locator.put(std::make_unique<NotificationService>());
    // Registered under the ParseClient interface, so services look it up by that type; sessions go
    // to the keychain store.
    locator.put<ParseClient>(std::make_unique<ParseHttpClient>(std::make_shared<KeychainCredentialStore>()));
    auto *controller = locator.put(std::make_unique<MainController>());

    // Runs up to its first wait, then goes on while the view comes up.
    auto startup = initServices(controller);

    // Must be set before the engine loads any QML control.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    limitTextureAtlas();
    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Queued, so the exit is posted to the event loop and takes effect once app.exec() runs,
    // ending with code 1.
    QObject::connect(engine.get(), &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Shell/RootApp.qml")));
    // Tracing starts only if a root object was created.
    if (!engine->rootObjects().isEmpty())
        traceStartup(qobject_cast<QQuickWindow *>(engine->rootObjects().first()),
                     {QStringLiteral("loginBody"), QStringLiteral("chatListPage")});

    if (!options.screenshot.isEmpty())
        screenshotWhenReady(*engine, controller, options);

    const int code = app.exec();
    // The view goes first, then the services (the storage box flushes on the way), then the application object.
    engine.reset();
    // Clearing the locator destroys the services while the application object still exists.
    locator.clear();
    return code;
}
