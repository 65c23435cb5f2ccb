// The discover page through the screens against the dev backend, whose "popular" rows each test sets: the chat list's
// "Discover" pushes it over the window frame; sections follow the rows' groups (rows without a text group form one
// section without a heading); the card grid fills the width; a card closes the page and starts a chat from its row;
// a row that cannot become a chat keeps the page open with an error toast; a failed load shows only the bar.
#include "backendservices.h"

#include "appcoreservice.h"
#include "chathistoryservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "notificationservice.h"
#include "platform.h"
#include "support/devcontrol.h"
#include "support/testhelpers.h"
#include "time/timesource.h"
#include "windowcontroller.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace talvora;
using namespace talvora::uitest;

namespace {

constexpr int kBackendTimeout = 20000;
const QUrl kShellDir(QStringLiteral("qrc:/qt/qml/Talvora/Shell/"));
// The login frame with the toast overlay above it, as the root view has them.
const QByteArray kScene = R"(
import QtQuick
Item {
    AppLoginFreamwork { anchors.fill: parent }
    ToastOverlay { anchors.fill: parent }
}
)";

using OrderedJson = nlohmann::ordered_json;

// A preset row of `group` as the server keeps it (every configuration key with its type).
OrderedJson presetRow(const char *group, const char *title, const char *describe = "A preset to try out")
{
    return OrderedJson{{"group", group},
                       {"defaultTitle", title},
                       {"describe", describe},
                       {"emojiIcon", "🧭"},
                       {"serviceType", "chatGPT"},
                       {"prompt", ""},
                       {"tips", ""},
                       {"hidePrompt", "Answer briefly."},
                       {"hideFirstPrompt", false},
                       {"genImage", false},
                       {"defaultSendMessageCount", 4},
                       {"incloudFirstMessage", true},
                       {"parameterlist", OrderedJson::object()},
                       {"helper", OrderedJson::array()},
                       {"uniqueKey", ""},
                       {"lastMessageTime", 0}};
}

} // namespace

class TestDiscover : public QObject {
    Q_OBJECT

private:
    BackendScreenFixture m_fixture;

    UiHarness &ui() { return m_fixture.session().ui; }
    BackendServices &services() { return m_fixture.session().services; }
    static AppCoreService *appCore() { return ServiceLocator::instance().tryFind<AppCoreService>(); }
    static ChatHistoryService *history() { return ServiceLocator::instance().tryFind<ChatHistoryService>(); }
    static WindowController *windows() { return ServiceLocator::instance().tryFind<WindowController>(); }

    // The server serves `rows` as "popular"; a new user signs up and in, the lists have arrived and the window
    // frame is shown on `platform`.
    bool showFrame(const OrderedJson &rows, Platform platform = Platform::Windows, QSize size = {1100, 720})
    {
        setCurrentPlatform(platform);
        if (test::devControl(QStringLiteral("POST"), QStringLiteral("/popular"), {{"rows", rows}}).is_null())
            return false;
        if (!services().signUpFreshUser(QStringLiteral("discover"), kBackendTimeout))
            return false;
        if (!QTest::qWaitFor([&] { return appCore()->discoverList().size() == rows.size(); }, kBackendTimeout))
            return false;
        if (rows.empty())
            QTest::qWait(300); // nothing to wait for: let an empty answer arrive
        if (!ui().loadData(kScene, kShellDir, {}, size)) {
            qWarning() << ui().errorString();
            return false;
        }
        return QTest::qWaitFor([&] { return ui().findShownItem(QStringLiteral("navDiscover")) != nullptr; }, 5000);
    }

    // Taps "Discover" in the chat list; yields the page once it is shown.
    QQuickItem *openDiscover()
    {
        ui().settle(50);
        ui().click(ui().findShownItem(QStringLiteral("navDiscover")));
        if (!QTest::qWaitFor([&] { return ui().findShownItem(QStringLiteral("discoverPage")) != nullptr; }, 5000))
            return nullptr;
        ui().settle(100);
        return ui().findShownItem(QStringLiteral("discoverPage"));
    }

    QList<QQuickItem *> sectionItems()
    {
        QList<QQuickItem *> sections;
        QObject *repeater = ui().findObject(QStringLiteral("discoverSectionRepeater"));
        const int count = repeater ? repeater->property("count").toInt() : 0;
        for (int i = 0; i < count; ++i) {
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(repeater, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
            sections << item;
        }
        return sections;
    }

    // The cards of a section in reading order (top to bottom, left to right).
    static void collectCards(QQuickItem *item, QList<QQuickItem *> &cards)
    {
        for (QQuickItem *child : item->childItems()) {
            if (child->objectName().startsWith(QLatin1String("discoverCard_")))
                cards << child;
            else
                collectCards(child, cards);
        }
    }

    static QList<QQuickItem *> cardsOf(QQuickItem *section)
    {
        QList<QQuickItem *> cards;
        collectCards(section, cards);
        std::sort(cards.begin(), cards.end(), [section](QQuickItem *a, QQuickItem *b) {
            const QPointF pa = a->mapToItem(section, QPointF());
            const QPointF pb = b->mapToItem(section, QPointF());
            return pa.y() < pb.y() || (pa.y() == pb.y() && pa.x() < pb.x());
        });
        return cards;
    }

    // What the page shows: each section as its shown heading ("(none)" without one) and its cards' rows, e.g.
    // "A[0,2] B[1]".
    QString sectionSummary()
    {
        QStringList parts;
        for (QQuickItem *section : sectionItems()) {
            auto *heading = section->findChild<QQuickItem *>(QStringLiteral("discoverSectionTitle"));
            QString part = UiHarness::isShown(heading) ? heading->property("text").toString() : QStringLiteral("(none)");
            QStringList rows;
            for (QQuickItem *card : cardsOf(section))
                rows << card->objectName().mid(QStringLiteral("discoverCard_").size());
            parts << part + QLatin1Char('[') + rows.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        return parts.join(QLatin1Char(' '));
    }

    static QQuickItem *part(QQuickItem *card, const char *name)
    {
        return card ? card->findChild<QQuickItem *>(QString::fromLatin1(name)) : nullptr;
    }

    int pushedPages() { return ui().findObject(QStringLiteral("framePages"))->property("pageCount").toInt(); }

private Q_SLOTS:
    void initTestCase() { m_fixture.initTestCase(); }
    void init() { QVERIFY2(m_fixture.init(), "start the dev backend and load its backend.env"); }
    void cleanup() { TALVORA_VERIFY_NO_QML_WARNINGS(m_fixture.cleanup()); }

    // One section per distinct text group in the order of first appearance; rows without a text group in one
    // section without a heading where the first of them stands; a "Popular" row here and in the chat list too.
    void sectionsFollowGroups_data()
    {
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("sections");
        QTest::addColumn<int>("fastGenerate");

        QTest::newRow("groups A, B, A") << QByteArray(R"([{"group": "A", "defaultTitle": "First"},
            {"group": "B", "defaultTitle": "Second"}, {"group": "A", "defaultTitle": "Third"}])")
                                        << "en_US" << "A[0,2] B[1]" << 0;
        QTest::newRow("a Popular row is also quick-start")
            << QByteArray(R"([{"group": "Writing", "defaultTitle": "Editor"},
            {"group": "Popular", "defaultTitle": "Quick"}, {"group": "Popular", "defaultTitle": "Quicker"}])")
            << "en_US" << "Writing[0] Popular[1,2]" << 2;
        QTest::newRow("Popular in Chinese") << QByteArray(R"([{"group": "Popular", "defaultTitle": "Quick"}])")
                                            << "zh_CN" << QString::fromUtf8("流行[0]") << 1;
        QTest::newRow("rows without a text group")
            << QByteArray(R"([{"group": "A", "defaultTitle": "a"}, {"defaultTitle": "none"},
            {"group": 7, "defaultTitle": "number"}, {"group": "A", "defaultTitle": "b"},
            {"group": null, "defaultTitle": "null"}])")
            << "en_US" << "A[0,3] (none)[1,2,4]" << 0;
        QTest::newRow("no rows") << QByteArray("[]") << "en_US" << "" << 0;
    }

    void sectionsFollowGroups()
    {
        QFETCH(QByteArray, rows);
        QFETCH(QString, locale);
        QFETCH(QString, sections);
        QFETCH(int, fastGenerate);
        Translator::instance().setLocale(QLocale(locale));
        QSignalSpy toasts(services().notifications, &NotificationService::toast);
        QVERIFY(showFrame(OrderedJson::parse(rows.toStdString())));
        QTRY_COMPARE(ui().findObject(QStringLiteral("fastGenerateRepeater"))->property("count").toInt(), fastGenerate);
        QVERIFY(openDiscover());

        QVERIFY(UiHarness::isShown(ui().findItem(QStringLiteral("discoverTopBar"))));
        QCOMPARE(ui().findItem(QStringLiteral("discoverTitle"))->property("text").toString(),
                 translate(QStringLiteral("Discover")));
        QCOMPARE(sectionSummary(), sections);
        // No heading ever reads "null".
        for (QQuickItem *section : sectionItems()) {
            auto *heading = section->findChild<QQuickItem *>(QStringLiteral("discoverSectionTitle"));
            QVERIFY(heading->property("text").toString() != QLatin1String("null") || !UiHarness::isShown(heading));
        }
        // An empty list is no failure.
        for (const QList<QVariant> &toast : toasts)
            QVERIFY2(toast.at(0).toInt() != int(NotificationService::ToastKind::Error), qPrintable(toast.at(1).toString()));
    }

    // Rows that arrive while the page is open (it was opened before the list came) show at once, grouped as usual.
    void rowsArrivingWhileOpen()
    {
        QVERIFY(showFrame(OrderedJson::array()));
        QVERIFY(openDiscover());
        QCOMPARE(sectionSummary(), QString());

        const OrderedJson rows = OrderedJson::array(
            {presetRow("Writing", "Essay"), presetRow("Coding", "Reviewer"), presetRow("Writing", "Email")});
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/popular"), {{"rows", rows}}).is_null());
        QCoro::waitFor(appCore()->loadDiscoverList());
        QTRY_COMPARE(sectionSummary(), QStringLiteral("Writing[0,2] Coding[1]"));
        QCOMPARE(part(ui().findShownItem(QStringLiteral("discoverCard_2")), "chatConfigCardTitle")
                     ->property("text")
                     .toString(),
                 QStringLiteral("Email"));

        ui().click(ui().findShownItem(QStringLiteral("discoverCard_2")));
        QTRY_VERIFY(!ui().findShownItem(QStringLiteral("discoverPage")));
        QCOMPARE(windows()->currentWindow()->aiController()->config()->defaultTitle, QStringLiteral("Email"));
    }

    // A card shows the row's title, emoji (as text) and description; a title or description that is not text is
    // left out, as on the chat list's quick-start cards.
    void cardValues()
    {
        const OrderedJson rows = OrderedJson::parse(R"([
            {"group": "Popular", "defaultTitle": "Translator", "emojiIcon": "🌐", "describe": "Any language"},
            {"group": "Popular", "defaultTitle": 12, "emojiIcon": 5, "describe": true}])");
        QVERIFY(showFrame(rows));
        QTRY_COMPARE(ui().findObject(QStringLiteral("fastGenerateRepeater"))->property("count").toInt(), 2);

        const QStringList titles = {QStringLiteral("Translator"), QString()};
        const QStringList emoji = {QStringLiteral("🌐"), QStringLiteral("5")};
        const QList<bool> describes = {true, false};
        // The chat list's quick-start cards (the page about to open covers the list, which is then not drawn).
        for (int row = 0; row < 2; ++row) {
            QQuickItem *quick = ui().findItem(QStringLiteral("fastGenerateCard_%1").arg(row));
            QCOMPARE(part(quick, "chatConfigCardTitle")->property("text").toString(), titles[row]);
            QCOMPARE(UiHarness::isShown(part(quick, "chatConfigCardDescribe")), describes[row]);
        }
        // The discover page's cards of the same rows show the same.
        QVERIFY(openDiscover());
        for (int row = 0; row < 2; ++row) {
            QQuickItem *card = ui().findItem(QStringLiteral("discoverCard_%1").arg(row));
            QVERIFY(card);
            QCOMPARE(part(card, "chatConfigCardTitle")->property("text").toString(), titles[row]);
            QCOMPARE(part(card, "chatConfigCardEmoji")->property("text").toString(), emoji[row]);
            QCOMPARE(UiHarness::isShown(part(card, "chatConfigCardDescribe")), describes[row]);
            QCOMPARE(card->property("selected").toBool(), false);
            QCOMPARE(card->property("deletable").toBool(), false);
            QCOMPARE(card->property("hasTrailingAction").toBool(), false);
        }
    }

    // Columns = available width div 296, cards 280 plus an even share of the rest, 16 apart in a row and 10 between
    // rows, the section inset by 16; below 296 one full-width card per row. Widening past a multiple of 296 adds a
    // column.
    void gridFillsTheWidth()
    {
        OrderedJson rows = OrderedJson::array();
        const char *titles[] = {"Essay", "Email", "Summary", "Poem", "Slogan"};
        for (const char *title : titles)
            rows.push_back(presetRow("Writing", title));
        QVERIFY(showFrame(rows));
        QVERIFY(openDiscover());

        struct Width {
            int window;
            int columns;
            qreal card;
            const char *screenshot;
        };
        // The page fills the window: 632 leaves 600 for the cards.
        const Width widths[] = {
            {632, 2, 292, "discover_632"},  {624, 2, 288, nullptr},          {919, 2, 435.5, nullptr},
            {920, 3, 285 + 1 / 3.0, nullptr}, {1400, 4, 330, "discover_wide"}, {400, 1, 368, "discover_narrow"},
            {320, 0, 288, nullptr},
        };
        for (const Width &w : widths) {
            const QString label = QStringLiteral("window width %1").arg(w.window);
            ui().window()->resize(w.window, 720);
            ui().settle(100);
            QQuickItem *section = sectionItems().value(0);
            QVERIFY2(section, qPrintable(label));
            QCOMPARE(section->width(), qreal(w.window));
            const QList<QQuickItem *> cards = cardsOf(section);
            QCOMPARE(cards.size(), 5);
            const int perRow = std::max(1, w.columns);
            const qreal height = cards[0]->height();
            const QPointF first = cards[0]->mapToItem(section, QPointF());
            QCOMPARE(first, QPointF(16, first.y()));
            for (int i = 0; i < cards.size(); ++i) {
                const QPointF at = cards[i]->mapToItem(section, QPointF());
                QVERIFY2(qAbs(cards[i]->width() - w.card) < 0.01, qPrintable(label));
                QVERIFY2(qAbs(at.x() - (16 + (i % perRow) * (w.card + 16))) < 0.01, qPrintable(label));
                QVERIFY2(qAbs(at.y() - (first.y() + (i / perRow) * (height + 10))) < 0.01, qPrintable(label));
            }
            // A full row ends 16 before the section's right edge.
            const QQuickItem *rowEnd = cards[perRow - 1];
            QVERIFY2(qAbs(rowEnd->mapToItem(section, QPointF(rowEnd->width(), 0)).x() - (w.window - 16)) < 0.01,
                     qPrintable(label));
            if (w.screenshot)
                QVERIFY(!ui().screenshot(QString::fromLatin1(w.screenshot)).isEmpty());
        }
    }

    // A tap on a card closes the page and starts a chat from the row as the server sent it; on compact layouts the
    // chat then opens as a page above the list.
    void cardOpensAChat_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("chatPages");
        QTest::newRow("desktop") << int(Platform::Windows) << 0;
        QTest::newRow("compact") << int(Platform::Linux) << 1;
    }

    void cardOpensAChat()
    {
        QFETCH(int, platform);
        QFETCH(int, chatPages);
        OrderedJson rows = OrderedJson::array({presetRow("Writing", "Essay"), presetRow("Coding", "Reviewer")});
        rows[1]["defaultSendMessageCount"] = 7;
        QVERIFY(showFrame(rows, Platform(platform)));
        if (Platform(platform) == Platform::Linux) {
            QVERIFY(openDiscover());
            ui().settle(100);
            QVERIFY(!ui().screenshot(QStringLiteral("discover_compact")).isEmpty());
        } else {
            QVERIFY(openDiscover());
        }
        const int before = int(history()->configs().size());
        const int windowsBefore = windows()->chatWindowList()->count();

        ui().click(ui().findShownItem(QStringLiteral("discoverCard_1")));
        QTRY_VERIFY(!ui().findShownItem(QStringLiteral("discoverPage")));
        QCOMPARE(int(history()->configs().size()), before + 1);
        QCOMPARE(windows()->chatWindowList()->count(), windowsBefore + 1);
        ChatWindow *current = windows()->currentWindow();
        QVERIFY(current);
        const auto config = current->aiController()->config();
        QCOMPARE(config->defaultTitle, QStringLiteral("Reviewer"));
        QCOMPARE(config->defaultSendMessageCount, 7);
        QCOMPARE(config->hidePrompt, QStringLiteral("Answer briefly."));
        QVERIFY(!config->uniqueKey().isEmpty());
        QTRY_COMPARE(pushedPages(), chatPages);
        if (chatPages > 0) {
            QObject *top = ui().findObject(QStringLiteral("framePages"))->property("currentItem").value<QObject *>();
            QCOMPARE(top->objectName(), QStringLiteral("chatWindow"));
            QCOMPARE(top->property("chatWindow").value<QObject *>(), current);
        }
    }

    // The keyboard: Tab goes from card to card through the sections, keeping the focused card in view; Enter starts
    // its chat.
    void keyboard()
    {
        OrderedJson rows = OrderedJson::array();
        for (int i = 0; i < 12; ++i)
            rows.push_back(presetRow(i < 6 ? "Writing" : "Coding", qPrintable(QStringLiteral("Preset %1").arg(i))));
        QVERIFY(showFrame(rows, Platform::Windows, QSize(700, 420)));
        QVERIFY(openDiscover());
        QQuickItem *body = ui().findItem(QStringLiteral("discoverBody"));
        QQuickItem *focused = nullptr;
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(ui().window(), Qt::Key_Tab);
            focused = ui().window()->activeFocusItem();
            QVERIFY(focused);
            QCOMPARE(focused->objectName(), QStringLiteral("discoverCard_%1").arg(i));
            ui().settle(20);
            const QRectF shown = focused->mapRectToItem(body, QRectF(0, 0, focused->width(), focused->height()));
            QVERIFY2(shown.top() >= 0 && shown.bottom() <= body->height(), qPrintable(focused->objectName()));
        }
        QVERIFY(body->property("contentY").toReal() > 0);

        QTest::keyClick(ui().window(), Qt::Key_Return);
        QTRY_VERIFY(!ui().findShownItem(QStringLiteral("discoverPage")));
        QCOMPARE(windows()->currentWindow()->aiController()->config()->defaultTitle, QStringLiteral("Preset 11"));
    }

    // The close icon and Escape close the page and start nothing, on every layout; changes of the window list
    // while it is open (a chat window closing) leave it open.
    void closeWithoutAChat_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("escape");
        QTest::newRow("desktop, close icon") << int(Platform::Windows) << QSize(1100, 720) << false;
        QTest::newRow("desktop, Escape") << int(Platform::Windows) << QSize(1100, 720) << true;
        QTest::newRow("compact, close icon") << int(Platform::Linux) << QSize(1100, 720) << false;
        QTest::newRow("compact, Escape") << int(Platform::Linux) << QSize(1100, 720) << true;
        QTest::newRow("phone, close icon") << int(Platform::Android) << QSize(420, 800) << false;
        QTest::newRow("phone, Escape") << int(Platform::Android) << QSize(420, 800) << true;
    }

    void closeWithoutAChat()
    {
        QFETCH(int, platform);
        QFETCH(QSize, size);
        QFETCH(bool, escape);
        QVERIFY(showFrame(OrderedJson::array({presetRow("Writing", "Essay")}), Platform(platform), size));
        // A chat window that closes while the page is open.
        QVERIFY(windows()->createChat(std::optional<Json>()));
        QTRY_VERIFY(windows()->chatWindowList()->count() > 0);
        ui().settle(100);
        QTest::keyClick(ui().window(), Qt::Key_Escape); // off a chat window's page (compact layouts)
        QTRY_COMPARE(pushedPages(), 0);
        QVERIFY(openDiscover());
        QCOMPARE(pushedPages(), 1);
        windows()->removeWindowAt(windows()->chatWindowList()->count() - 1);
        ui().settle(100);
        QVERIFY(ui().findShownItem(QStringLiteral("discoverPage")));
        QCOMPARE(pushedPages(), 1);
        const int before = int(history()->configs().size());
        if (escape)
            QTest::keyClick(ui().window(), Qt::Key_Escape);
        else
            ui().click(ui().findShownItem(QStringLiteral("discoverCloseButton")));
        QTRY_VERIFY(!ui().findShownItem(QStringLiteral("discoverPage")));
        QCOMPARE(pushedPages(), 0);
        QCOMPARE(int(history()->configs().size()), before);
        QVERIFY(ui().findShownItem(QStringLiteral("navDiscover")));
        // It opens again.
        QVERIFY(openDiscover());
    }

    // A row that is not a valid configuration keeps the page open with an error toast and adds nothing; the other
    // rows still open.
    void rowThatCannotBecomeAChat()
    {
        OrderedJson rows = OrderedJson::array({presetRow("Writing", "Broken"), presetRow("Writing", "Essay")});
        rows[0]["defaultSendMessageCount"] = "three";
        QVERIFY(showFrame(rows));
        QVERIFY(openDiscover());
        QSignalSpy toasts(services().notifications, &NotificationService::toast);
        const int before = int(history()->configs().size());

        ui().click(ui().findShownItem(QStringLiteral("discoverCard_0")));
        QTRY_COMPARE(test::toastTexts(toasts), QStringList{QStringLiteral("This preset cannot start a chat.")});
        QCOMPARE(toasts.first().at(0).toInt(), int(NotificationService::ToastKind::Error));
        ui().settle(100);
        QVERIFY(ui().findShownItem(QStringLiteral("discoverPage")));
        QCOMPARE(int(history()->configs().size()), before);
        QVERIFY(!ui().screenshot(QStringLiteral("discover_row_refused")).isEmpty());

        ui().click(ui().findShownItem(QStringLiteral("discoverCard_1")));
        QTRY_VERIFY(!ui().findShownItem(QStringLiteral("discoverPage")));
        QCOMPARE(int(history()->configs().size()), before + 1);
    }

    // A failed load of "popular" (after its retries) shows the bar and no sections.
    void failedLoadShowsOnlyTheBar()
    {
        setTimeSource(std::make_shared<AcceleratedTimeSource>(1000.0));
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/popular"), {{"fail", true}}).is_null());
        QSignalSpy toasts(services().notifications, &NotificationService::toast);
        QVERIFY(services().signUpFreshUser(QStringLiteral("discover"), kBackendTimeout));
        QTRY_VERIFY_WITH_TIMEOUT(test::toastTexts(toasts).contains(QStringLiteral("Get discoverList config error!")),
                                 kBackendTimeout);
        setTimeSource(nullptr);
        setCurrentPlatform(Platform::Windows);
        QVERIFY2(ui().loadData(kScene, kShellDir), qPrintable(ui().errorString()));
        QTRY_VERIFY(ui().findShownItem(QStringLiteral("navDiscover")));
        QVERIFY(openDiscover());
        QVERIFY(UiHarness::isShown(ui().findItem(QStringLiteral("discoverTopBar"))));
        QCOMPARE(sectionItems().size(), 0);
    }
};

QTEST_MAIN(TestDiscover)
#include "test_discover.moc"
