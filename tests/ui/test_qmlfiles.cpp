// Loads every .qml file of the program from its QML module and fails on any load error or QML warning: a missing
// import, a misspelt property, a type error in a binding, or a file left out of its module.
#include "uiharness.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTest>

using namespace talvora::uitest;

namespace {

// "chat/RootApp.qml" -> "qrc:/qt/qml/Talvora/Shell/RootApp.qml": src/<folder> is the module Talvora.<Folder>.
QString moduleUrl(const QString &relativePath)
{
    const qsizetype slash = relativePath.indexOf(QLatin1Char('/'));
    if (slash <= 0)
        return {};
    QString folder = relativePath.left(slash);
    folder[0] = folder[0].toUpper();
    return QStringLiteral("qrc:/qt/qml/Talvora/") + folder + relativePath.mid(slash);
}

} // namespace

class TestQmlFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { m_session = std::make_unique<UiSession>(); }

    void cleanup()
    {
        const QStringList warnings = endUiSession(m_session);
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }

    void loadsWithoutWarnings_data()
    {
        QTest::addColumn<QString>("file");
        QFile list(QStringLiteral(TALVORA_QML_FILE_LIST));
        QVERIFY2(list.open(QIODevice::ReadOnly), qPrintable(list.fileName()));
        int count = 0;
        for (const QByteArray &line : list.readAll().split('\n')) {
            const QString file = QString::fromUtf8(line).trimmed();
            if (file.isEmpty())
                continue;
            QTest::newRow(qPrintable(file)) << file;
            ++count;
        }
        QVERIFY2(count > 0, "no QML files found");
    }

    void loadsWithoutWarnings()
    {
        QFETCH(QString, file);
        const QString url = moduleUrl(file);
        QVERIFY2(!url.isEmpty(), "a QML file directly under src/ belongs to no module");
        QVERIFY2(QFile::exists(url.mid(3)),
                 qPrintable(file + QStringLiteral(" is not in its QML module (expected at ") + url + ")"));

        UiHarness &ui = m_session->ui;
        QFile source(url.mid(3));
        QVERIFY(source.open(QIODevice::ReadOnly));
        if (source.readAll().contains("pragma Singleton")) {
            // A singleton is not created from its file: use it through its module, as the screens do.
            const QString type = QFileInfo(file).baseName();
            const QString module = QStringLiteral("Talvora.") + moduleUrl(file).section(QLatin1Char('/'), 4, 4);
            const QByteArray probe = QStringLiteral("import QtQuick\nimport %1\nItem { property var probe: %2 }\n")
                                         .arg(module, type)
                                         .toUtf8();
            QVERIFY2(ui.loadData(probe), qPrintable(ui.errorString()));
            QVERIFY(ui.root()->property("probe").value<QObject *>());
        } else {
            QVERIFY2(ui.load(QUrl(url)), qPrintable(ui.errorString()));
        }
        QVERIFY(ui.window());
        // Let bindings, loaders and the first frames run.
        ui.settle(200);
    }

    // Every picture the screens name is compiled in and decodes.
    void picturesAreBundled_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"bg_login", "logo", "mobile_logo", "mobile_top_bar_bg", "ic_msg_err_state",
                                 "user_icon", "pro_bg_round", "award", "award_gray"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void picturesAreBundled()
    {
        QFETCH(QString, name);
        const QImage image(QStringLiteral(":/assets/images/") + name + QStringLiteral(".png"));
        QVERIFY2(!image.isNull(), qPrintable(name));
        QVERIFY(image.width() >= 64 && image.height() >= 64);
    }

private:
    std::unique_ptr<UiSession> m_session;
};

QTEST_MAIN(TestQmlFiles)
#include "test_qmlfiles.moc"
