// The config side panel, the configuration editor, the emoji chooser in it and the skills panel, through the real
// screens against the dev backend with a signed-in user: the tabs, the rows per kind of window, the history
// message count, saving (the header at once, the stored list, a restart, a store that fails), the emoji chooser,
// unsaved edits across rebuilds, keyword chips writing into the input, and the compact layout's pushed page and
// skills slot.
#include "backendservices.h"

#include "appcoreservice.h"
#include "chathistoryservice.h"
#include "configeditor.h"
#include "emojitable.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "notificationservice.h"
#include "platform.h"
#include "storage/storagebox.h"
#include "support/devcontrol.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/testhelpers.h"
#include "windowcontroller.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace talvora;
using namespace talvora::uitest;

namespace {


const QUrl kRootApp(QStringLiteral("qrc:/qt/qml/Talvora/Shell/RootApp.qml"));
constexpr int kBackendTimeout = 20000;
const QSize kDesktop(1100, 720);
const QSize kCompact(400, 700);

// A tiny PNG as a data: address (a 4 x 4 picture), for image chips.
const char *const kPicture = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAMklEQVR4nA3HMQEAMAgD"
                              "QeQghxklEfFz5ohAYHvbVbPDig1bjQYJBf14sHDwzw0nLtwDN6oXcdeT35sAAAAASUVORK5CYII=";

// Skills: a group with text chips, a chip without a keyword and an image chip; entries of other types and shapes.
Json skills()
{
    return Json::array({
        Json{{"type", "phrase"},
             {"title", "Optimization"},
             {"keywords", Json::array({Json{{"keywordName", "Cat"}, {"keyword", "cat"}},
                                       Json{{"keywordName", "Four"}, {"keyword", "four"}, {"icon", "abcd"}},
                                       Json{{"keywordName", "Five"}, {"keyword", "five"}, {"icon", "abcde"}},
                                       Json{{"keywordName", "Blank"}},
                                       Json{{"keywordName", "Picture of a garden"}, {"keyword", "garden"},
                                            {"icon", kPicture}},
                                       Json{{"keywordName", 3}, {"keyword", "three"}},
                                       Json{{"keywordName", "Number"}, {"keyword", 4}},
                                       "not a map"})}},
        Json{{"type", "template"}, {"title", "Other"}, {"keywords", Json::array()}},
        Json{{"type", "phrase"}, {"title", "No keywords"}},
        Json{{"type", "phrase"}, {"title", 5}, {"keywords", Json::array()}},
        Json{{"type", "phrase"},
             {"title", "Styles"},
             {"keywords", Json::array({Json{{"keywordName", "Watercolour"}, {"keyword", "watercolour"}},
                                       Json{{"keywordName", "Ink"}, {"keyword", "ink"}}})}},
    });
}

Json chatRow(const std::string &title, Json extra = Json::object())
{
    Json row{{"defaultTitle", title},     {"emojiIcon", "🤖"},   {"describe", "A helpful chat"},
             {"prompt", "You are kind."}, {"serviceType", "chatGPT"}, {"defaultSendMessageCount", 5}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        row[it.key()] = it.value();
    return row;
}

// The first shown item of that name in the visual tree below `root` (`root` included).
QQuickItem *shownIn(QQuickItem *root, const QString &objectName)
{
    if (!root || !UiHarness::isShown(root))
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = shownIn(child, objectName))
            return found;
    }
    return nullptr;
}

// Waits until an item of that name below `root` is shown (the skill groups fade in); null after `timeout`.
QQuickItem *waitShownIn(QQuickItem *root, const QString &objectName, int timeout = 3000)
{
    QQuickItem *found = nullptr;
    return QTest::qWaitFor([&] { return (found = shownIn(root, objectName)) != nullptr; }, timeout) ? found : nullptr;
}

} // namespace

class TestConfigPanel : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BackendSession> m_session;
    std::unique_ptr<QTemporaryDir> m_boxes;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<QSignalSpy> m_toasts;
    Platform m_platform = Platform::Linux;
    WindowController *m_windows = nullptr;
    std::unique_ptr<LoadedQmlFiles> m_loaded;

    UiHarness &ui() { return m_session->ui; }
    ChatHistoryService &history() { return *ServiceLocator::instance().find<ChatHistoryService>(); }

    // A fresh user signed in, and the program's screens on `size`.
    bool start(Platform platform, QSize size = kDesktop)
    {
        setCurrentPlatform(platform);
        m_session = std::make_unique<BackendSession>();
        // After the session's own message handler, gone before it.
        m_log = std::make_unique<test::LogCapture>();
        if (!m_session->services.signUpFreshUser(QStringLiteral("configpanel"), kBackendTimeout))
            return false;
        return showScreens(size);
    }

    bool showScreens(QSize size)
    {
        if (m_loaded)
            ui().engine().removeUrlInterceptor(m_loaded.get());
        m_loaded = std::make_unique<LoadedQmlFiles>();
        ui().engine().addUrlInterceptor(m_loaded.get());
        if (!ui().load(kRootApp, {}, size)) {
            qWarning() << ui().errorString();
            return false;
        }
        // The root is a window of its own size.
        ui().window()->resize(size);
        if (!shown(QStringLiteral("appWindowFreamwork"), kBackendTimeout))
            return false;
        m_windows = ServiceLocator::instance().find<WindowController>();
        m_toasts = std::make_unique<QSignalSpy>(m_session->services.notifications, &NotificationService::toast);
        return m_windows != nullptr;
    }

    // Opens a new chat from `row`; yields its controller once it is the current window.
    BaseAIController *openChat(const Json &row)
    {
        if (!m_windows->createChat(std::optional<Json>(row)))
            return nullptr;
        BaseAIController *controller = m_windows->currentWindow()->aiController();
        return shown(QStringLiteral("chatWindowTitle")) ? controller : nullptr;
    }

    QQuickItem *shown(const QString &name, int timeout = 5000)
    {
        if (!QTest::qWaitFor([&] { return ui().findShownItem(name) != nullptr; }, timeout))
            return nullptr;
        ui().settle(50);
        return ui().findShownItem(name);
    }

    // The shown config panel, opened by the chat window's config button.
    QQuickItem *openPanel()
    {
        QQuickItem *button = shown(QStringLiteral("chatWindowConfigButton"));
        if (!button)
            return nullptr;
        ui().click(button);
        return shown(QStringLiteral("chatConfigPanel"));
    }

    QQuickItem *item(const QString &name) { return ui().findShownItem(name); }

    // Compact layouts: the stack of pages pushed over the frame.
    QQuickItem *framePages() { return qobject_cast<QQuickItem *>(ui().findObject(QStringLiteral("framePages"))); }

    // Compact layouts: the chat window page pushed for the chat just opened.
    QQuickItem *pushedWindowPage()
    {
        if (!QTest::qWaitFor([this] { return framePages()->property("pageCount").toInt() == 1; }))
            return nullptr;
        ui().settle(200);
        return framePages()->property("currentItem").value<QQuickItem *>();
    }

    // Compact layouts: the editor page that the config button of `windowPage` pushes, once its header shows.
    QQuickItem *pushEditorPage(QQuickItem *windowPage)
    {
        ui().click(shownIn(windowPage, QStringLiteral("chatWindowConfigButton")));
        if (!QTest::qWaitFor([this] { return framePages()->property("pageCount").toInt() == 2; }))
            return nullptr;
        auto *editor = framePages()->property("currentItem").value<QQuickItem *>();
        return editor && waitShownIn(editor, QStringLiteral("editConfigHeader")) ? editor : nullptr;
    }
    QString text(const QString &name) { return item(name) ? item(name)->property("text").toString() : QStringLiteral("<none>"); }

    // Replaces a field's text by typing.
    void retype(const QString &name, const QString &value)
    {
        QQuickItem *field = item(name);
        QVERIFY2(field, qPrintable(name));
        field->forceActiveFocus();
        QTest::keyClick(ui().window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(ui().window(), Qt::Key_Backspace);
        ui().typeText(field, value);
        QCOMPARE(field->property("text").toString(), value);
    }

    // The names of the shown field rows of the editor, in order.
    QStringList shownRows()
    {
        QStringList rows;
        for (const QString &key : ConfigEditor::fieldKeys()) {
            if (item(key + QStringLiteral("Row")))
                rows << key;
        }
        return rows;
    }

    QStringList toasts() { return test::toastTexts(*m_toasts); }

    QQuickItem *focused() { return ui().window()->activeFocusItem(); }
    QString focusedName() { return focused() ? focused()->objectName() : QStringLiteral("<none>"); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(ui().window(), key, modifiers);
        ui().settle(10);
    }

    // Presses Tab until the item named `last` has the keyboard (at most `presses` times); the names of the items
    // that had it, in order, and those of them that did not show it.
    QStringList tabTo(const QString &last, QStringList *unmarked, int presses = 40)
    {
        QStringList visited;
        for (int i = 0; i < presses && focusedName() != last; ++i) {
            press(Qt::Key_Tab);
            visited << focusedName();
            if (!UiHarness::showsFocus(focused()))
                *unmarked << focusedName();
        }
        return visited;
    }

    // `expected` appear in `visited` in this order (others may come between them).
    static bool inOrder(const QStringList &visited, const QStringList &expected)
    {
        int at = 0;
        for (const QString &name : visited) {
            if (at < expected.size() && name == expected.at(at))
                ++at;
        }
        return at == expected.size();
    }

    // The item lies wholly inside the window.
    bool insideWindow(QQuickItem *item)
    {
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return rect.left() >= -0.5 && rect.top() >= -0.5 && rect.right() <= ui().window()->width() + 0.5
               && rect.bottom() <= ui().window()->height() + 0.5;
    }

    void shot(const QString &name)
    {
        ui().settle(300);
        QVERIFY(!ui().screenshot(QStringLiteral("configpanel_") + name).isEmpty());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_boxes = std::make_unique<QTemporaryDir>();
        qputenv("TALVORA_BOX_DIR", m_boxes->filePath(QStringLiteral("boxes")).toUtf8());
        m_platform = currentPlatform();
    }

    void init()
    {
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(test::resetDevKnobs());
    }

    void cleanup()
    {
        m_toasts.reset();
        m_log.reset();
        QStringList warnings;
        if (m_session) {
            warnings = m_session->ui.closeAndTakeWarnings();
            m_session.reset();
        }
        m_loaded.reset();
        m_windows = nullptr;
        setCurrentPlatform(m_platform);
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }

    // One tab without skills; with skills "Editor" comes first and is shown. Switching tabs keeps both pages.
    void tabs_data()
    {
        QTest::addColumn<bool>("withSkills");
        QTest::newRow("without skills") << false;
        QTest::newRow("with skills") << true;
    }

    void tabs()
    {
        QFETCH(bool, withSkills);
        QVERIFY(start(Platform::Windows));
        QVERIFY(openChat(chatRow("Tabs", withSkills ? Json{{"helper", skills()}} : Json::object())));
        QQuickItem *panel = openPanel();
        QVERIFY(panel);
        QVERIFY(m_windows->panelOpen());
        QCOMPARE(panel->width(), 280.0);
        QCOMPARE(panel->mapToScene(QPointF(panel->width(), 0)).x(), qreal(kDesktop.width()));

        QStringList labels;
        for (const QString &key : {QStringLiteral("Editor"), QStringLiteral("Config")}) {
            if (QQuickItem *tab = shownIn(panel, QStringLiteral("panelTab_") + key))
                labels << tab->property("label").toString();
        }
        QCOMPARE(labels, withSkills ? QStringList({"Editor", "Chat Config"}) : QStringList({"Chat Config"}));
        QCOMPARE(shownIn(panel, QStringLiteral("skillsPanel")) != nullptr, withSkills);
        QCOMPARE(shownIn(panel, QStringLiteral("editConfigPage")) != nullptr, !withSkills);
        shot(withSkills ? QStringLiteral("desktop_skills") : QStringLiteral("desktop_editor"));
        if (!withSkills)
            return;

        QQuickItem *skillsPanel = shownIn(panel, QStringLiteral("skillsPanel"));
        ui().click(shownIn(panel, QStringLiteral("panelTab_Config")));
        QTRY_VERIFY(shownIn(panel, QStringLiteral("editConfigPage")));
        QVERIFY(!UiHarness::isShown(skillsPanel));
        QVERIFY(shownIn(panel, QStringLiteral("panelTab_Config"))->property("selected").toBool());
        shot(QStringLiteral("desktop_editor_tab"));
        ui().click(shownIn(panel, QStringLiteral("panelTab_Editor")));
        QTRY_COMPARE(shownIn(panel, QStringLiteral("skillsPanel")), skillsPanel);

        // The button closes the panel again.
        ui().click(item(QStringLiteral("chatWindowConfigButton")));
        QTRY_VERIFY(!item(QStringLiteral("chatConfigPanel")));
        QVERIFY(!m_windows->panelOpen());
    }

    // The rows a kind of window edits; saving leaves the fields it does not show as they were.
    void rowsPerKind_data()
    {
        QTest::addColumn<QString>("serviceType");
        QTest::addColumn<bool>("hideFirstPrompt");
        QTest::addColumn<QStringList>("rows");
        const QStringList all{"emojiIcon", "defaultTitle", "describe", "prompt", "defaultSendMessageCount"};
        QTest::newRow("chat") << "chatGPT" << false << all;
        QTest::newRow("chat hiding its prompt")
            << "chatGPT" << true << QStringList{"emojiIcon", "defaultTitle", "describe", "defaultSendMessageCount"};
        QTest::newRow("drawing") << "midJourney" << false << QStringList{"emojiIcon", "defaultTitle", "describe"};
    }

    void rowsPerKind()
    {
        QFETCH(QString, serviceType);
        QFETCH(bool, hideFirstPrompt);
        QFETCH(QStringList, rows);
        QVERIFY(start(Platform::Windows));
        BaseAIController *controller = openChat(chatRow(
            "Kinds", Json{{"serviceType", serviceType.toStdString()}, {"hideFirstPrompt", hideFirstPrompt}}));
        QVERIFY(controller);
        QVERIFY(openPanel());
        QCOMPARE(shownRows(), rows);
        QCOMPARE(text(QStringLiteral("defaultTitleField")), QStringLiteral("Kinds"));
        QCOMPARE(text(QStringLiteral("emojiIconField")), QStringLiteral("🤖"));
        QCOMPARE(text(QStringLiteral("describeFieldText")), QStringLiteral("A helpful chat"));
        if (rows.contains(QStringLiteral("prompt")))
            QCOMPARE(text(QStringLiteral("promptFieldText")), QStringLiteral("You are kind."));
        if (rows.contains(QStringLiteral("defaultSendMessageCount")))
            QCOMPARE(text(QStringLiteral("defaultSendMessageCountField")), QStringLiteral("5"));
        shot(QStringLiteral("rows_") + serviceType + (hideFirstPrompt ? QStringLiteral("_hidden") : QString()));

        retype(QStringLiteral("defaultTitleField"), QStringLiteral("Renamed"));
        retype(QStringLiteral("describeFieldText"), QStringLiteral("New words"));
        if (rows.contains(QStringLiteral("prompt")))
            retype(QStringLiteral("promptFieldText"), QStringLiteral("Be brief."));
        ui().click(item(QStringLiteral("editConfigSaveButton")));
        const AIControllerConfig &config = *controller->config();
        QCOMPARE(config.defaultTitle, QStringLiteral("Renamed"));
        QCOMPARE(config.describe, QStringLiteral("New words"));
        QCOMPARE(config.prompt, rows.contains(QStringLiteral("prompt")) ? QStringLiteral("Be brief.")
                                                                          : QStringLiteral("You are kind."));
        QCOMPARE(config.defaultSendMessageCount, qint64(5));
        QTRY_COMPARE(toasts(), QStringList{"Saved"});
    }

    // The count must be a 64-bit integer (sign and surrounding blanks allowed); anything else changes nothing,
    // not even the title, and says so.
    void historyCount_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<qint64>("count");
        QTest::newRow("letters") << "abc" << false << qint64(5);
        QTest::newRow("empty") << "" << false << qint64(5);
        QTest::newRow("blanks around") << " 7 " << true << qint64(7);
        QTest::newRow("sign") << "+12" << true << qint64(12);
        QTest::newRow("negative") << "-3" << true << qint64(-3);
        QTest::newRow("fraction") << "7.5" << false << qint64(5);
        QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
        QTest::newRow("one past the largest") << "9223372036854775808" << false << qint64(5);
        QTest::newRow("thirty digits") << "123456789012345678901234567890" << false << qint64(5);
    }

    void historyCount()
    {
        QFETCH(QString, typed);
        QFETCH(bool, saved);
        QFETCH(qint64, count);
        QVERIFY(start(Platform::Windows));
        BaseAIController *controller = openChat(chatRow("Counting"));
        QVERIFY(controller);
        QVERIFY(openPanel());
        retype(QStringLiteral("defaultTitleField"), QStringLiteral("Changed"));
        retype(QStringLiteral("defaultSendMessageCountField"), typed);
        ui().click(item(QStringLiteral("editConfigSaveButton")));

        QCOMPARE(controller->config()->defaultSendMessageCount, count);
        QCOMPARE(controller->config()->defaultTitle, saved ? QStringLiteral("Changed") : QStringLiteral("Counting"));
        QCOMPARE(controller->title(), saved ? QStringLiteral("Changed") : QStringLiteral("Counting"));
        if (saved) {
            QTRY_COMPARE(toasts(), QStringList{"Saved"});
            QCOMPARE(text(QStringLiteral("defaultSendMessageCountField")), QString::number(count));
        } else {
            QCOMPARE(toasts(), QStringList{"History Message Count must Integer"});
            QVERIFY(m_log->contains(QStringLiteral("FormatException")));
            // What was typed stays, and nothing was stored.
            QCOMPARE(text(QStringLiteral("defaultSendMessageCountField")), typed);
            QCOMPARE(text(QStringLiteral("defaultTitleField")), QStringLiteral("Changed"));
            ui().settle(300);
            QCOMPARE(toasts().size(), 1);
        }
    }

    // "Save" shows the new header at once; the stored list has the edit, also after a restart; an empty title is
    // stored empty and comes back as "New Chat".
    void saveShowsAtOnceAndSurvivesARestart()
    {
        QVERIFY(start(Platform::Windows));
        BaseAIController *emptied = openChat(chatRow("To be emptied"));
        QVERIFY(emptied);
        const QString emptiedKey = emptied->configUniqueKey();
        QVERIFY(openPanel());
        retype(QStringLiteral("defaultTitleField"), QString());
        ui().click(item(QStringLiteral("editConfigSaveButton")));
        QCOMPARE(emptied->config()->defaultTitle, QString());
        QTRY_COMPARE(toasts(), QStringList{"Saved"});

        BaseAIController *controller = openChat(chatRow("Before"));
        QVERIFY(controller);
        const QString key = controller->configUniqueKey();
        QTRY_COMPARE(text(QStringLiteral("defaultTitleField")), QStringLiteral("Before"));
        retype(QStringLiteral("defaultTitleField"), QStringLiteral("Garden planner"));
        retype(QStringLiteral("describeFieldText"), QStringLiteral("Plans small gardens"));
        retype(QStringLiteral("defaultSendMessageCountField"), QStringLiteral("9"));
        ui().click(item(QStringLiteral("emojiIconField")));
        QTRY_VERIFY(item(QStringLiteral("emojiChooserPanel"))->property("isOpen").toBool());
        QQuickItem *cell = item(QStringLiteral("emojiCell_13"));
        QVERIFY(cell);
        ui().click(cell);
        QTRY_VERIFY(!item(QStringLiteral("emojiChooserPanel"))->property("isOpen").toBool());
        QCOMPARE(text(QStringLiteral("chatWindowTitle")), QStringLiteral("Before"));

        ui().click(item(QStringLiteral("editConfigSaveButton")));
        // The header, at once (no event loop turn in between).
        QCOMPARE(text(QStringLiteral("chatWindowTitle")), QStringLiteral("Garden planner"));
        QCOMPARE(text(QStringLiteral("chatWindowDescription")), QStringLiteral("Plans small gardens"));
        QCOMPARE(text(QStringLiteral("chatWindowLargeEmoji")), QStringLiteral("🥰"));
        QTRY_COMPARE(toasts(), (QStringList{"Saved", "Saved"}));
        shot(QStringLiteral("desktop_saved"));

        // The next run, with the same credentials and data folder.
        std::shared_ptr<CredentialStore> credentials = m_session->services.credentials;
        m_toasts.reset();
        m_log.reset();
        TALVORA_VERIFY_NO_QML_WARNINGS(ui().closeAndTakeWarnings());
        m_session.reset();
        m_session = std::make_unique<BackendSession>(credentials);
        m_log = std::make_unique<test::LogCapture>();
        m_session->services.start();
        QVERIFY(showScreens(kDesktop));
        const ConfigListModel &list = *history().configList();
        QTRY_VERIFY(list.indexOfKey(key) >= 0);
        const AIControllerConfig &restored = *list.at(list.indexOfKey(key));
        QCOMPARE(restored.defaultTitle, QStringLiteral("Garden planner"));
        QCOMPARE(restored.describe, QStringLiteral("Plans small gardens"));
        QCOMPARE(restored.emojiIcon, QStringLiteral("🥰"));
        QCOMPARE(restored.defaultSendMessageCount, qint64(9));
        QCOMPARE(list.at(list.indexOfKey(emptiedKey))->defaultTitle, QStringLiteral("New Chat"));
        m_windows->selectWindowByKey(key);
        QTRY_COMPARE(text(QStringLiteral("chatWindowTitle")), QStringLiteral("Garden planner"));
    }

    // The chooser fills the emoji field and closes; "Cancel" then restores the other fields and keeps the emoji;
    // the dark area above the chooser and Escape close it without a choice.
    void emojiChooser()
    {
        QVERIFY(start(Platform::Windows));
        BaseAIController *controller = openChat(chatRow("Emoji"));
        QVERIFY(controller);
        QVERIFY(openPanel());
        QQuickItem *chooserPanel = item(QStringLiteral("emojiChooserPanel"));
        QVERIFY(chooserPanel);
        QVERIFY(!chooserPanel->property("isOpen").toBool());
        QVERIFY(!item(QStringLiteral("emojiChooser")));

        retype(QStringLiteral("defaultTitleField"), QStringLiteral("Typed"));
        ui().click(item(QStringLiteral("emojiIconField")));
        QTRY_VERIFY(chooserPanel->property("isOpen").toBool());
        QQuickItem *chooser = item(QStringLiteral("emojiChooser"));
        QVERIFY(chooser);
        QCOMPARE(chooser->property("selected").toString(), QStringLiteral("🤖"));
        // It has the keyboard (Escape closes it) but, opened with the mouse, shows no outline on a cell.
        QCOMPARE(focusedName(), QStringLiteral("emojiCell_0"));
        QVERIFY(!UiHarness::showsFocus(focused()));
        QCOMPARE(chooser->height(), std::round(0.7 * kDesktop.height()));
        shot(QStringLiteral("desktop_chooser"));
        ui().click(item(QStringLiteral("emojiCell_2")));
        QTRY_VERIFY(!chooserPanel->property("isOpen").toBool());
        QCOMPARE(text(QStringLiteral("emojiIconField")), QStringLiteral("😄"));
        QVERIFY(m_log->contains(QStringLiteral("onSelect emoji click emoji:😄")));
        QCOMPARE(controller->config()->emojiIcon, QStringLiteral("🤖"));

        ui().click(item(QStringLiteral("editConfigCancelButton")));
        QCOMPARE(text(QStringLiteral("emojiIconField")), QStringLiteral("😄"));
        QCOMPARE(text(QStringLiteral("defaultTitleField")), QStringLiteral("Emoji"));
        QVERIFY(toasts().isEmpty());

        // The scrim: closed, nothing chosen.
        ui().click(item(QStringLiteral("emojiIconField")));
        QTRY_VERIFY(chooserPanel->property("isOpen").toBool());
        ui().click(item(QStringLiteral("emojiChooserScrim")), QPointF(40, 40));
        QTRY_VERIFY(!chooserPanel->property("isOpen").toBool());
        QVERIFY(m_log->contains(QStringLiteral("onSelect emoji click out")));
        QCOMPARE(text(QStringLiteral("emojiIconField")), QStringLiteral("😄"));
        // Its own "Cancel" and Escape close it too.
        ui().click(item(QStringLiteral("emojiIconField")));
        QTRY_VERIFY(chooserPanel->property("isOpen").toBool());
        ui().click(item(QStringLiteral("emojiChooserCancel")));
        QTRY_VERIFY(!chooserPanel->property("isOpen").toBool());
        ui().click(item(QStringLiteral("emojiIconField")));
        QTRY_VERIFY(chooserPanel->property("isOpen").toBool());
        QTest::keyClick(ui().window(), Qt::Key_Escape);
        QTRY_VERIFY(!chooserPanel->property("isOpen").toBool());
        QCOMPARE(text(QStringLiteral("emojiIconField")), QStringLiteral("😄"));
    }

    // Edits that were not saved stay through a resize, a tab switch and closing and opening the panel; another
    // chat becoming current shows its own configuration, on the panel's first tab.
    void unsavedEditsSurviveRebuilds()
    {
        QVERIFY(start(Platform::Windows));
        BaseAIController *first = openChat(chatRow("First", Json{{"helper", skills()}}));
        QVERIFY(first);
        QQuickItem *panel = openPanel();
        QVERIFY(panel);
        ui().click(shownIn(panel, QStringLiteral("panelTab_Config")));
        QVERIFY(shown(QStringLiteral("defaultTitleField")));
        retype(QStringLiteral("defaultTitleField"), QStringLiteral("Unsaved title"));
        retype(QStringLiteral("defaultSendMessageCountField"), QStringLiteral("42"));

        ui().window()->resize(700, 900);
        QTRY_VERIFY(!item(QStringLiteral("chatConfigPanel")));
        ui().window()->resize(kDesktop);
        QVERIFY(shown(QStringLiteral("defaultTitleField")));
        QCOMPARE(text(QStringLiteral("defaultTitleField")), QStringLiteral("Unsaved title"));

        panel = item(QStringLiteral("chatConfigPanel"));
        ui().click(shownIn(panel, QStringLiteral("panelTab_Editor")));
        ui().click(shownIn(panel, QStringLiteral("panelTab_Config")));
        QCOMPARE(text(QStringLiteral("defaultTitleField")), QStringLiteral("Unsaved title"));

        // Closed and opened: a new panel on its first tab, the edits still there.
        ui().click(item(QStringLiteral("chatWindowConfigButton")));
        QTRY_VERIFY(!item(QStringLiteral("chatConfigPanel")));
        panel = openPanel();
        QVERIFY(panel && shownIn(panel, QStringLiteral("skillsPanel")));
        ui().click(shownIn(panel, QStringLiteral("panelTab_Config")));
        QVERIFY(shown(QStringLiteral("defaultTitleField")));
        QCOMPARE(text(QStringLiteral("defaultTitleField")), QStringLiteral("Unsaved title"));
        QCOMPARE(text(QStringLiteral("defaultSendMessageCountField")), QStringLiteral("42"));
        QCOMPARE(first->config()->defaultTitle, QStringLiteral("First"));

        // Another chat: its configuration, on the first tab (it has no skills: "Chat Config").
        BaseAIController *second = openChat(chatRow("Second", Json{{"describe", "Second chat"}}));
        QVERIFY(second);
        QTRY_COMPARE(text(QStringLiteral("defaultTitleField")), QStringLiteral("Second"));
        QCOMPARE(text(QStringLiteral("describeFieldText")), QStringLiteral("Second chat"));
        QVERIFY(!item(QStringLiteral("panelTab_Editor")));
        QVERIFY(m_windows->panelOpen());

        // Back to the first chat: its panel starts on "Editor", its fields from its configuration.
        m_windows->selectWindowByKey(first->configUniqueKey());
        QTRY_VERIFY(item(QStringLiteral("skillsPanel")));
        panel = item(QStringLiteral("chatConfigPanel"));
        ui().click(shownIn(panel, QStringLiteral("panelTab_Config")));
        QTRY_COMPARE(text(QStringLiteral("defaultTitleField")), QStringLiteral("First"));
        QCOMPARE(text(QStringLiteral("defaultSendMessageCountField")), QStringLiteral("5"));
    }

    // A list that cannot be stored: the error toast, never "Saved".
    void failedStoreShowsAnError()
    {
        QVERIFY(start(Platform::Windows));
        BaseAIController *controller = openChat(chatRow("Locked"));
        QVERIFY(controller);
        QVERIFY(openPanel());
        std::shared_ptr<StorageBox> box = ServiceLocator::instance().find<AppCoreService>()->userBox();
        QVERIFY(box && QCoro::waitFor(box->flushAsync()));

        // Another process holds the file's write lock.
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(box->filePath().toUtf8().constData(), &other), SQLITE_OK);
        auto release = qScopeGuard([&] {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        });
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        retype(QStringLiteral("defaultTitleField"), QStringLiteral("Not stored"));
        ui().click(item(QStringLiteral("editConfigSaveButton")));
        QCOMPARE(controller->title(), QStringLiteral("Not stored"));
        // (Beside the box's own notice that it keeps trying.)
        const QString notStored = QStringLiteral("The chat settings could not be stored.");
        QTRY_VERIFY_WITH_TIMEOUT(toasts().contains(notStored), 15000);
        QCOMPARE(toasts().count(notStored), 1);
        for (const QList<QVariant> &toast : *m_toasts) {
            if (toast.at(1).toString() == notStored)
                QCOMPARE(toast.at(0).toInt(), int(NotificationService::ToastKind::Error));
        }
    }

    // A chip writes " keyword " at the base end of the input's selection (at the end without a selection), the
    // cursor right after it; the controller's input follows and, on desktop layouts, the input has the focus.
    void keywordChips_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<int>("selectFrom");  // -1: the text set by the program, no selection
        QTest::addColumn<int>("selectTo");
        QTest::addColumn<QStringList>("chips");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("cursor");
        QTest::newRow("at the cursor") << "Hello world" << 5 << 5 << QStringList{"Cat"} << "Hello cat  world" << 10;
        QTest::newRow("at the end") << "Hello" << -1 << -1 << QStringList{"Cat"} << "Hello cat " << 10;
        QTest::newRow("selection's base at its end")
            << "Hello world" << 11 << 6 << QStringList{"Cat"} << "Hello world cat " << 16;
        QTest::newRow("selection's base at its start")
            << "Hello world" << 6 << 11 << QStringList{"Cat"} << "Hello  cat world" << 11;
        QTest::newRow("twice") << "x" << 1 << 1 << QStringList{"Cat", "Cat"} << "x cat  cat " << 11;
        QTest::newRow("no keyword") << "x" << 1 << 1 << QStringList{"Blank"} << "x  " << 3;
        QTest::newRow("picture chip") << "" << 0 << 0 << QStringList{"Picture of a garden"} << " garden " << 8;
        QTest::newRow("beyond one code unit") << "😄!" << 2 << 2 << QStringList{"Cat"} << "😄 cat !" << 7;
    }

    void keywordChips()
    {
        QFETCH(QString, initial);
        QFETCH(int, selectFrom);
        QFETCH(int, selectTo);
        QFETCH(QStringList, chips);
        QFETCH(QString, result);
        QFETCH(int, cursor);
        QVERIFY(start(Platform::Windows));
        BaseAIController *controller = openChat(chatRow("Skills", Json{{"helper", skills()}}));
        QVERIFY(controller);
        QQuickItem *panel = openPanel();
        QVERIFY(panel && shownIn(panel, QStringLiteral("skillsPanel")));
        QQuickItem *box = item(QStringLiteral("chatInputBox"));
        QQuickItem *field = item(QStringLiteral("chatInputField"));
        QVERIFY(box && field);
        QMetaObject::invokeMethod(box, "setInputText", Q_ARG(QVariant, initial));
        if (selectFrom >= 0) {
            field->setProperty("cursorPosition", selectFrom);
            QMetaObject::invokeMethod(field, "moveCursorSelection", Q_ARG(int, selectTo));
        }
        field->setFocus(false);
        ui().settle(400); // the groups' entrance
        for (const QString &chip : chips)
            ui().click(waitShownIn(panel, QStringLiteral("keywordChip_") + chip));
        QCOMPARE(field->property("text").toString(), result);
        QCOMPARE(field->property("cursorPosition").toInt(), cursor);
        QCOMPARE(controller->input(), result);
        QVERIFY(field->hasActiveFocus());
    }

    // What the skills panel shows: the "phrase" groups with their label translated, text chips, an image chip from
    // an icon of 5 characters; entries and keywords of other shapes show nothing and are logged.
    void skillsPanelShows()
    {
        QVERIFY(start(Platform::Windows));
        QVERIFY(openChat(chatRow("Skills", Json{{"helper", skills()}})));
        QQuickItem *panel = openPanel();
        QVERIFY(panel);
        QQuickItem *skillsPanel = shownIn(panel, QStringLiteral("skillsPanel"));
        QVERIFY(skillsPanel);
        QVERIFY(waitShownIn(skillsPanel, QStringLiteral("skillRow_4")));
        ui().settle(300);
        QStringList groups;
        for (int i = 0; i < 5; ++i) {
            QQuickItem *row = shownIn(skillsPanel, QStringLiteral("skillRow_%1").arg(i));
            if (row)
                groups << shownIn(row, QStringLiteral("labeledFieldRowLabel"))->property("text").toString();
        }
        QCOMPARE(groups, (QStringList{"UpSample", "Styles"}));
        for (const QString &chip : {QStringLiteral("Cat"), QStringLiteral("Four"), QStringLiteral("Blank")}) {
            QQuickItem *c = shownIn(skillsPanel, QStringLiteral("keywordChip_") + chip);
            QVERIFY2(c && shownIn(c, QStringLiteral("keywordChipText")), qPrintable(chip));
            QVERIFY(!shownIn(c, QStringLiteral("keywordChipImage")));
        }
        // An icon of 5 characters makes an image chip, also when its picture cannot be loaded.
        for (const QString &chip : {QStringLiteral("Five"), QStringLiteral("Picture of a garden")}) {
            QQuickItem *picture = shownIn(skillsPanel, QStringLiteral("keywordChip_") + chip);
            QVERIFY2(picture && shownIn(picture, QStringLiteral("keywordChipImage")), qPrintable(chip));
            QVERIFY(!shownIn(picture, QStringLiteral("keywordChipText")));
            QCOMPARE(picture->size(), QSizeF(70, 70));
        }
        QVERIFY(!shownIn(skillsPanel, QStringLiteral("keywordChip_Number")));
        for (const QString &line : {QStringLiteral("skill 0 keyword 5 not shown: no \"keywordName\" text"),
                                    QStringLiteral("skill 0 keyword 6 not shown: a value that is not text"),
                                    QStringLiteral("skill 0 keyword 7 not shown: not a map"),
                                    QStringLiteral("skill 2 not shown: no \"keywords\" list"),
                                    QStringLiteral("skill 3 not shown: no \"title\" text")})
            QVERIFY2(m_log->contains(line), qPrintable(line));
        QVERIFY(!m_log->contains(QStringLiteral("skill 1 not shown")));
    }

    // The keyboard on a desktop layout: Tab goes from the input to the panel's tabs and chips and, on "Chat
    // Config", through the fields to "Cancel" and "Save", each showing the focus; Enter works the focused one. The
    // emoji chooser takes the keyboard on its first cell, the arrows move, Enter chooses; Escape closes the
    // chooser first, then the panel, and the keyboard goes back where it came from.
    void keyboard()
    {
        QVERIFY(start(Platform::Windows));
        BaseAIController *controller = openChat(chatRow("Keys", Json{{"helper", skills()}}));
        QVERIFY(controller);
        QQuickItem *panel = openPanel();
        QVERIFY(panel && shownIn(panel, QStringLiteral("skillsPanel")));
        ui().settle(400); // the groups' entrance
        item(QStringLiteral("chatInputField"))->forceActiveFocus();

        QStringList unmarked;
        QStringList visited = tabTo(QStringLiteral("keywordChip_Ink"), &unmarked);
        QVERIFY2(inOrder(visited, {"panelTab_Editor", "panelTab_Config", "keywordChip_Cat", "keywordChip_Five",
                                   "keywordChip_Watercolour", "keywordChip_Ink"}),
                 qPrintable(visited.join(QLatin1Char(' '))));
        QVERIFY2(unmarked.isEmpty(), qPrintable(unmarked.join(QLatin1Char(' '))));
        press(Qt::Key_Return);
        QCOMPARE(item(QStringLiteral("chatInputField"))->property("text").toString(), QStringLiteral(" ink "));
        QCOMPARE(focusedName(), QStringLiteral("chatInputField"));

        unmarked.clear();
        tabTo(QStringLiteral("panelTab_Config"), &unmarked);
        press(Qt::Key_Space);
        QTRY_VERIFY(shownIn(panel, QStringLiteral("editConfigPage")));
        visited = tabTo(QStringLiteral("editConfigSaveButton"), &unmarked);
        QCOMPARE(visited, (QStringList{"emojiIconField", "defaultTitleField", "describeFieldText", "promptFieldText",
                                       "defaultSendMessageCountField", "editConfigCancelButton",
                                       "editConfigSaveButton"}));
        QVERIFY2(unmarked.isEmpty(), qPrintable(unmarked.join(QLatin1Char(' '))));
        shot(QStringLiteral("desktop_keyboard_save"));

        // The chooser: from its first cell, one to the right and one down, chosen with Enter.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedName(), QStringLiteral("defaultSendMessageCountField"));
        for (int i = 0; i < 4; ++i)
            press(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedName(), QStringLiteral("emojiIconField"));
        QQuickItem *chooserPanel = item(QStringLiteral("emojiChooserPanel"));
        press(Qt::Key_Return);
        QTRY_VERIFY(chooserPanel->property("isOpen").toBool());
        QCOMPARE(focusedName(), QStringLiteral("emojiCell_0"));
        QVERIFY(UiHarness::showsFocus(focused()));
        press(Qt::Key_Right);
        press(Qt::Key_Down);
        QCOMPARE(focusedName(), QStringLiteral("emojiCell_6"));
        QVERIFY(UiHarness::showsFocus(focused()));
        shot(QStringLiteral("desktop_keyboard_chooser"));
        press(Qt::Key_Return);
        QTRY_VERIFY(!chooserPanel->property("isOpen").toBool());
        QCOMPARE(text(QStringLiteral("emojiIconField")), emojiTable().at(6).emoji);
        QCOMPARE(focusedName(), QStringLiteral("emojiIconField"));

        // Tab stays in the open chooser; Escape closes it alone, then the panel.
        press(Qt::Key_Space);
        QTRY_VERIFY(chooserPanel->property("isOpen").toBool());
        press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("emojiChooserCancel"));
        QVERIFY(UiHarness::showsFocus(focused()));
        press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("emojiCell_0"));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!chooserPanel->property("isOpen").toBool());
        QCOMPARE(focusedName(), QStringLiteral("emojiIconField"));
        QCOMPARE(text(QStringLiteral("emojiIconField")), emojiTable().at(6).emoji);
        QVERIFY(m_windows->panelOpen());

        // Enter on "Save" saves once.
        tabTo(QStringLiteral("editConfigSaveButton"), &unmarked);
        press(Qt::Key_Return);
        QCOMPARE(controller->config()->emojiIcon, emojiTable().at(6).emoji);
        QTRY_COMPARE(toasts(), QStringList{"Saved"});
        ui().settle(300);
        QCOMPARE(toasts(), QStringList{"Saved"});

        press(Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("chatConfigPanel")));
        QVERIFY(!m_windows->panelOpen());
        QTRY_COMPARE(focusedName(), QStringLiteral("chatInputField"));
        // With the panel closed, Escape changes nothing.
        press(Qt::Key_Escape);
        QVERIFY(!m_windows->panelOpen());
    }

    // On Linux the frame lays out like a desktop but the compact rules hold: there is no side panel, the config
    // button pushes the editor page; Escape closes the chooser first, then takes the page away.
    void compactWideWindowHasNoSidePanel()
    {
        QVERIFY(start(Platform::Linux, kDesktop));
        QVERIFY(openChat(chatRow("Wide")));
        QQuickItem *pages = framePages();
        QQuickItem *windowPage = pushedWindowPage();
        QVERIFY(windowPage);
        QQuickItem *editor = pushEditorPage(windowPage);
        QVERIFY(editor);

        ui().click(shownIn(editor, QStringLiteral("emojiIconField")));
        QQuickItem *chooserPanel = shownIn(editor, QStringLiteral("emojiChooserPanel"));
        QTRY_VERIFY(chooserPanel->property("isOpen").toBool());
        shot(QStringLiteral("compact_wide_chooser"));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!chooserPanel->property("isOpen").toBool());
        QCOMPARE(pages->property("pageCount").toInt(), 2);
        press(Qt::Key_Escape);
        QTRY_COMPARE(pages->property("pageCount").toInt(), 1);
        press(Qt::Key_Escape);
        QTRY_COMPARE(pages->property("pageCount").toInt(), 0);
        ui().settle(200);
        QVERIFY(!ui().findItem(QStringLiteral("chatConfigPanel")));
        shot(QStringLiteral("compact_wide_after"));
    }

    // From small windows to large ones, in English and Chinese: the tabs, the chips, the fields, the buttons and the
    // chooser stay inside the window; the fields scroll when the window is low.
    void fitsTheWindow_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("locale");
        const int linux_ = int(Platform::Linux);
        const int windows = int(Platform::Windows);
        QTest::newRow("desktop 800x480 en") << windows << QSize(800, 480) << "en_US";
        QTest::newRow("desktop 800x480 zh") << windows << QSize(800, 480) << "zh_CN";
        QTest::newRow("desktop 1920x1080 zh") << windows << QSize(1920, 1080) << "zh_CN";
        QTest::newRow("compact 360x600 zh") << linux_ << QSize(360, 600) << "zh_CN";
        QTest::newRow("compact 1920x1080 en") << linux_ << QSize(1920, 1080) << "en_US";
    }

    void fitsTheWindow()
    {
        QFETCH(int, platform);
        QFETCH(QSize, size);
        QFETCH(QString, locale);
        Translator::instance().setLocale(QLocale(locale));
        const bool compact = Platform(platform) == Platform::Linux;
        QVERIFY(start(Platform(platform), size));
        QVERIFY(openChat(chatRow("A chat with a rather long title for its header",
                                 Json{{"helper", skills()},
                                      {"describe", "A description that goes on for quite a while, long enough to "
                                                   "wrap over several lines of the field."}})));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        QQuickItem *page = nullptr;
        if (compact) {
            QQuickItem *windowPage = pushedWindowPage();
            QVERIFY(windowPage);
            // The skills in the input box's slot.
            ui().click(shownIn(windowPage, QStringLiteral("panelButton")));
            QQuickItem *skillsPanel = nullptr;
            QTRY_VERIFY((skillsPanel = shownIn(windowPage, QStringLiteral("skillsPanel"))));
            QQuickItem *chip = waitShownIn(skillsPanel, QStringLiteral("keywordChip_Ink"));
            QVERIFY(chip);
            ui().settle(300);
            QVERIFY(insideWindow(shownIn(skillsPanel, QStringLiteral("keywordChip_Five"))));
            shot(tag + QStringLiteral("_skills"));
            ui().click(shownIn(windowPage, QStringLiteral("panelButton")));
            QTRY_VERIFY(!m_windows->editorOpen());
            QVERIFY((page = pushEditorPage(windowPage)));
            QVERIFY(insideWindow(shownIn(page, QStringLiteral("editConfigCloseButton"))));
        } else {
            QQuickItem *panel = openPanel();
            QVERIFY(panel);
            QQuickItem *skillsPanel = waitShownIn(panel, QStringLiteral("skillsPanel"));
            QVERIFY(skillsPanel && waitShownIn(skillsPanel, QStringLiteral("keywordChip_Ink")));
            ui().settle(300);
            for (const QString &name : {QStringLiteral("panelTab_Editor"), QStringLiteral("panelTab_Config"),
                                        QStringLiteral("keywordChip_Five"), QStringLiteral("keywordChip_Ink")})
                QVERIFY2(insideWindow(shownIn(panel, name)), qPrintable(name));
            shot(tag + QStringLiteral("_skills"));
            ui().click(shownIn(panel, QStringLiteral("panelTab_Config")));
            QTRY_VERIFY((page = shownIn(panel, QStringLiteral("editConfigPage"))));
        }
        ui().settle(200);
        for (const QString &name : {QStringLiteral("emojiIconField"), QStringLiteral("editConfigCancelButton"),
                                    QStringLiteral("editConfigSaveButton")})
            QVERIFY2(insideWindow(shownIn(page, name)), qPrintable(name));
        // On a wide page the form keeps a readable width.
        QVERIFY(shownIn(page, QStringLiteral("defaultTitleField"))->width() <= 760);
        shot(tag + QStringLiteral("_editor"));

        ui().click(shownIn(page, QStringLiteral("emojiIconField")));
        QQuickItem *chooserPanel = shownIn(page, QStringLiteral("emojiChooserPanel"));
        QTRY_VERIFY(chooserPanel->property("isOpen").toBool());
        QQuickItem *chooser = shownIn(page, QStringLiteral("emojiChooser"));
        QCOMPARE(chooser->height(), std::min(page->height(), std::round(0.7 * size.height())));
        QVERIFY(insideWindow(chooser));
        // Five columns whatever the width, with cells of a sensible size.
        QQuickItem *first = shownIn(chooser, QStringLiteral("emojiCell_0"));
        QVERIFY(insideWindow(shownIn(chooser, QStringLiteral("emojiCell_4"))));
        QCOMPARE(shownIn(chooser, QStringLiteral("emojiCell_5"))->x(), first->x());
        QVERIFY(first->width() >= 40 && first->width() <= 80);
        shot(tag + QStringLiteral("_chooser"));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!chooserPanel->property("isOpen").toBool());

        // The last field is reached by scrolling the fields.
        QQuickItem *fields = shownIn(page, QStringLiteral("editConfigFields"));
        QQuickItem *flickable = fields->property("contentItem").value<QQuickItem *>();
        flickable->setProperty("contentY", std::max(0.0, flickable->property("contentHeight").toReal()
                                                             - flickable->height()));
        ui().settle(100);
        QQuickItem *count = shownIn(page, QStringLiteral("defaultSendMessageCountField"));
        const QRectF countRect = count->mapRectToItem(fields, QRectF(0, 0, count->width(), count->height()));
        QVERIFY2(countRect.top() >= 0 && countRect.bottom() <= fields->height() + 0.5,
                 qPrintable(QStringLiteral("%1 %2").arg(countRect.bottom()).arg(fields->height())));
    }

    // Compact layouts: the config button pushes the editor page with its own header, whose close icon goes back;
    // "Panel" shows the skills in the input box, where a chip writes into the input and leaves its focus alone.
    void compactLayout()
    {
        QVERIFY(start(Platform::Linux, kCompact));
        BaseAIController *controller = openChat(chatRow("Compact", Json{{"helper", skills()}}));
        QVERIFY(controller);
        QQuickItem *pages = framePages();
        QQuickItem *windowPage = pushedWindowPage();
        QVERIFY(windowPage);
        // The chat list and the chat window are shown without the editor page, the config panel, the discover page or
        // the settings dialog compiled; the editor page is compiled when it is first opened.
        for (const char *file : {"EditConfigPage.qml", "EmojiChooser.qml", "ChatConfigPanel.qml", "DiscoverPage.qml",
                                 "SettingPage.qml", "SettingsList.qml", "ProInfoPage.qml"})
            QVERIFY2(!m_loaded->has(QLatin1String(file)), file);
        QQuickItem *editor = pushEditorPage(windowPage);
        QVERIFY(editor);
        QCOMPARE(editor->objectName(), QStringLiteral("editConfigPage"));
        QVERIFY(m_loaded->has(QStringLiteral("EditConfigPage.qml")));
        QCOMPARE(shownIn(editor, QStringLiteral("defaultTitleField"))->property("text").toString(),
                 QStringLiteral("Compact"));
        shot(QStringLiteral("compact_editor"));

        ui().click(shownIn(editor, QStringLiteral("emojiIconField")));
        QQuickItem *chooserPanel = shownIn(editor, QStringLiteral("emojiChooserPanel"));
        QTRY_VERIFY(chooserPanel->property("isOpen").toBool());
        QCOMPARE(shownIn(editor, QStringLiteral("emojiChooser"))->height(), std::round(0.7 * kCompact.height()));
        shot(QStringLiteral("compact_chooser"));
        ui().click(shownIn(editor, QStringLiteral("emojiCell_0")));
        QTRY_VERIFY(!chooserPanel->property("isOpen").toBool());
        ui().click(shownIn(editor, QStringLiteral("editConfigSaveButton")));
        QCOMPARE(controller->emojiIcon(), QStringLiteral("😀"));
        ui().click(shownIn(editor, QStringLiteral("editConfigCloseButton")));
        QTRY_COMPARE(pages->property("pageCount").toInt(), 1);
        QQuickItem *smallEmoji = waitShownIn(windowPage, QStringLiteral("chatWindowSmallEmoji"));
        QVERIFY(smallEmoji);
        QCOMPARE(smallEmoji->property("text").toString(), QStringLiteral("😀"));

        // "Panel": the skills slot in the place of the keyboard.
        QQuickItem *field = shownIn(windowPage, QStringLiteral("chatInputField"));
        ui().typeText(field, QStringLiteral("Draw"));
        ui().click(shownIn(windowPage, QStringLiteral("panelButton")));
        QTRY_VERIFY(m_windows->editorOpen());
        QQuickItem *skillsPanel = nullptr;
        QTRY_VERIFY((skillsPanel = shownIn(windowPage, QStringLiteral("skillsPanel"))));
        QVERIFY(!field->hasActiveFocus());
        shot(QStringLiteral("compact_skills"));
        ui().click(waitShownIn(skillsPanel, QStringLiteral("keywordChip_Ink")));
        QCOMPARE(field->property("text").toString(), QStringLiteral("Draw ink "));
        QCOMPARE(controller->input(), QStringLiteral("Draw ink "));
        QVERIFY(!field->hasActiveFocus());
        QVERIFY(m_windows->editorOpen());
    }
};

QTEST_MAIN(TestConfigPanel)
#include "test_configpanel.moc"
