// The baseline of the start-up benchmark: an empty Quick Controls Material window, built and started as the program
// is (compiled QML module, Material style, the same window size), tracing its first frame the same way.
#include "startuptrace.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/EmptyWindow/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    talvora::traceStartup(qobject_cast<QQuickWindow *>(engine.rootObjects().first()), {});
    return app.exec();
}
