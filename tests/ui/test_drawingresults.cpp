// Drawing results through the screens against the dev backend: a drawing prompt's progress and its 2 x 2 result
// grid, the grid's upsample and variation buttons, the picture preview (barriers, closing, zoom, pan), saving and
// sharing a picture, the image file cache seen through the views, and references that cannot be drawn as a grid.
#include "backendservices.h"

#include "authservice.h"
#include "chat/baseaicontroller.h"
#include "chat/messagelistmodel.h"
#include "i18n/apptranslations.h"
#include "imagecache/imagefilecache.h"
#include "locator.h"
#include "notificationservice.h"
#include "platform.h"
#include "savefilechooser.h"
#include "support/devcontrol.h"
#include "support/logcapture.h"
#include "support/testhelpers.h"
#include "windowcontroller.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointingDevice>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using namespace talvora;
using namespace talvora::uitest;

namespace {

const QUrl kRootApp(QStringLiteral("qrc:/qt/qml/Talvora/Shell/RootApp.qml"));
const QUrl kMarkdownBase(QStringLiteral("qrc:/qt/qml/Talvora/Markdown/"));
constexpr int kBackendTimeout = 20000;

// An answer's markdown on the list's background, with the toasts of the program above it.
const QByteArray kMarkdownScene = R"(
import QtQuick
import QtQuick.Controls
import Talvora.Markdown
import Talvora.Shell

Rectangle {
    id: scene
    property string text
    color: "#EEF0F5"
    Flickable {
        anchors.fill: parent
        anchors.margins: 16
        contentHeight: markdown.height
        MarkdownView {
            id: markdown
            objectName: "markdown"
            width: parent.width
            text: scene.text
        }
    }
    ToastOverlay {
        parent: Overlay.overlay
        anchors.fill: parent
        z: 10000
    }
}
)";

QString pictureAddress(const QString &seed, const QString &query = QStringLiteral("size=1024x512&grid=2"))
{
    return test::devBackendBase() + QStringLiteral("/dev/images/") + seed + QStringLiteral(".png?") + query;
}

QString reference(const QString &words, const QString &address)
{
    return QStringLiteral("![MjImage %1](%2)").arg(words, address);
}

int requestsFor(const QString &address)
{
    const QString path = QUrl(address).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
    return int(test::devImageRequests().count(path));
}

// The first item named `name` below `item` in the item tree (delegates of a Repeater are not its QObject children).
QQuickItem *child(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *c : children) {
        if (c->objectName() == name)
            return c;
        if (QQuickItem *found = child(c, name))
            return found;
    }
    return nullptr;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The save-file dialog of a test: answers with `answer` (empty: the user cancels), remembering what it was asked and
// whether the loading indicator was up meanwhile.
class ScriptedChooser : public SaveFileChooser {
public:
    QString answer;
    QString error; // the dialog could not be shown
    QStringList proposedNames;
    bool loadingWhileAsked = false;

    QCoro::Task<SaveFileChoice> chooseSavePath(QString proposedName) override
    {
        proposedNames.append(proposedName);
        if (auto *notifications = ServiceLocator::instance().tryFind<NotificationService>())
            loadingWhileAsked = notifications->loading();
        co_return SaveFileChoice{error.isEmpty() ? answer : QString(), error};
    }
};

// A phone's photo gallery: remembers what it was given and answers as a test says.
class ScriptedGallery : public PhotoGallery {
public:
    QVariantMap answer;
    QList<QByteArray> saved;
    QList<int> qualities;

    QCoro::Task<QVariantMap> saveImage(QByteArray bytes, int quality) override
    {
        saved.append(bytes);
        qualities.append(quality);
        co_return answer;
    }
};

} // namespace

class TestDrawingResults : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BackendSession> m_session;
    std::unique_ptr<QTemporaryDir> m_boxes;
    std::unique_ptr<QTemporaryDir> m_cacheDir;
    // The home folder of the runs, where the save dialog opens.
    std::unique_ptr<QTemporaryDir> m_home;
    Platform m_platform = Platform::Linux;

    UiHarness &ui() { return m_session->ui; }

    // The services of a program run (signed up and in when asked) with an image file cache in the test's folder.
    bool startSession(bool signUp, qint64 cacheBound = ImageFileCache::kDefaultMaximumBytes)
    {
        m_session = std::make_unique<BackendSession>();
        if (!m_session->services.configured)
            return false;
        if (signUp && !m_session->services.signUpFreshUser(QStringLiteral("drawing"), kBackendTimeout))
            return false;
        ImageFileCache::Options options;
        options.folder = m_cacheDir->path();
        options.maximumBytes = cacheBound;
        ServiceLocator::instance().put(std::make_unique<ImageFileCache>(options));
        return true;
    }

    bool showMarkdown(const QString &text, QSize size = {1100, 720})
    {
        return ui().loadData(kMarkdownScene, kMarkdownBase, {{QStringLiteral("text"), text}}, size);
    }

    QQuickItem *shown(const QString &name, int timeout = 5000)
    {
        if (!QTest::qWaitFor([&] { return ui().findShownItem(name) != nullptr; }, timeout))
            return nullptr;
        return ui().findShownItem(name);
    }

    // The drawing results shown, top to bottom.
    QList<QQuickItem *> drawings()
    {
        QList<QQuickItem *> found = ui().findShownItems(QStringLiteral("mjImage"));
        std::sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        return found;
    }

    static bool pictureShown(QQuickItem *drawing)
    {
        auto *view = child(drawing, QStringLiteral("cachedImageView"));
        return view && view->property("shown").toBool();
    }

    // What each drawing's view shows, for a failure's message.
    QString viewStates()
    {
        QStringList states;
        for (QQuickItem *drawing : drawings()) {
            QQuickItem *view = child(drawing, QStringLiteral("cachedImageView"));
            QQuickItem *picture = child(view, QStringLiteral("cachedImagePicture"));
            states << QStringLiteral("%1: loaded %2, picture status %3")
                          .arg(drawing->property("url").toString(), view->property("loaded").toString(),
                               picture->property("status").toString());
        }
        return states.join(QStringLiteral("; "));
    }

    QObject *pictureActions()
    {
        return qmlEngine(ui().root())->singletonInstance<QObject *>(
            qmlTypeId("Talvora.Common", 1, 0, "PictureActions"));
    }

    QObject *previewDialog() { return ui().findObject(QStringLiteral("imagePreviewDialog")); }

    bool previewOpen()
    {
        QObject *dialog = previewDialog();
        return dialog && dialog->property("opened").toBool();
    }

    void drag(QQuickItem *item, QPointF from, QPointF by)
    {
        QWindow *window = item->window();
        const QPoint start = item->mapToScene(from).toPoint();
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        for (int i = 1; i <= 8; ++i)
            QTest::mouseMove(window, start + (by * i / 8).toPoint(), 10);
        QTest::mouseRelease(window, Qt::LeftButton, {}, start + by.toPoint(), 10);
    }

    void wheel(QQuickItem *item, QPointF at, int angle)
    {
        const QPointF scene = item->mapToScene(at);
        QWheelEvent event(scene, item->window()->mapToGlobal(scene), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(item->window(), &event);
    }

    // Opens the preview of the shown picture or grid by a click at `at` (in the item's coordinates).
    QObject *openPreviewBy(QQuickItem *item, QPointF at)
    {
        ui().click(item, at);
        if (!QTest::qWaitFor([&] { return previewOpen(); }, 3000))
            return nullptr;
        QObject *dialog = previewDialog();
        auto *page = dialog->property("page").value<QQuickItem *>();
        if (!page || !QTest::qWaitFor([page] { return page->property("shown").toBool(); }, kBackendTimeout))
            return nullptr;
        ui().settle(250); // the 200 ms fade-in
        return dialog;
    }

    // Shows one drawing reference of `address` and opens its preview by a click on the picture; yields the preview's
    // page, or null.
    QQuickItem *previewOf(const QString &words, const QString &address, QSize size = {1100, 720})
    {
        if (!showMarkdown(reference(words, address), size)
            || !QTest::qWaitFor([&] { return drawings().size() == 1 && pictureShown(drawings().constFirst()); },
                                kBackendTimeout))
            return nullptr;
        QObject *dialog = openPreviewBy(drawings().constFirst(), QPointF(20, 20));
        return dialog ? dialog->property("page").value<QQuickItem *>() : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", m_home->path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        m_boxes = std::make_unique<QTemporaryDir>();
        qputenv("TALVORA_BOX_DIR", m_boxes->filePath(QStringLiteral("boxes")).toUtf8());
        m_platform = currentPlatform();
        setCurrentPlatform(Platform::Windows);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(!test::devBackendBase().isEmpty(), "start the dev backend and load its backend.env");
    }

    void init()
    {
        QVERIFY(test::resetDevKnobs());
        m_cacheDir = std::make_unique<QTemporaryDir>();
    }

    void cleanup()
    {
        if (m_session) {
            const QStringList warnings = m_session->ui.closeAndTakeWarnings();
            m_session.reset();
            TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
        }
        setCurrentPlatform(Platform::Windows);
    }

    void cleanupTestCase()
    {
        setCurrentPlatform(m_platform);
        test::resetDevKnobs();
    }

    // A prompt in the drawing preset: progress, then the four pictures with their grid at the picture's aspect ratio;
    // "Change" of the bottom-left cell asks for a variation of picture 3, which comes as a new assistant message; two
    // taps on an upsample button within its rest send one request, whose single picture has no grid.
    void promptGridAndActions()
    {
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/drawing"),
                                  {{"stepMs", 250}, {"width", 1024}, {"height", 512}})
                     .is_null());
        QVERIFY2(startSession(true), "start the dev backend and load its backend.env");
        QVERIFY2(ui().load(kRootApp), qPrintable(ui().errorString()));
        QQuickItem *card = shown(QStringLiteral("historyCard_PinImageStudio"), kBackendTimeout);
        QVERIFY(card);
        ui().click(card);
        auto *windows = ServiceLocator::instance().find<WindowController>();
        QTRY_VERIFY(windows->currentWindow() && windows->currentWindow()->key() == QLatin1String("PinImageStudio"));
        BaseAIController *controller = windows->currentWindow()->aiController();
        const MessageListModel &messages = controller->conversation();

        test::LogCapture log;
        QQuickItem *field = shown(QStringLiteral("chatInputField"));
        QVERIFY(field);
        ui().typeText(field, QStringLiteral("a lighthouse on a wide shore"));
        QTest::keyClick(ui().window(), Qt::Key_Return);

        // Progress shows on the way: a drawing with its percentage below 100.
        bool sawProgress = false;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QString last = messages.isEmpty() ? QString() : messages.last().content();
                if (last.contains(QLatin1String("Process:`")) && !last.contains(QLatin1String("`100%`"))
                    && !drawings().isEmpty())
                    sawProgress = true;
                return last.contains(QLatin1String("`100%`"));
            },
            kBackendTimeout));
        QVERIFY(sawProgress);

        QTRY_VERIFY_WITH_TIMEOUT(drawings().size() == 1 && pictureShown(drawings().constFirst()), kBackendTimeout);
        QQuickItem *drawing = drawings().constFirst();
        QVERIFY(drawing->property("hasGrid").toBool());
        QCOMPARE(drawing->width() / drawing->height(), 2.0);
        for (int k = 0; k < 4; ++k) {
            QQuickItem *cell = child(drawing, QStringLiteral("mjImageCell%1").arg(k));
            QVERIFY(cell);
            QCOMPARE(cell->width() / cell->height(), 2.0);
            // Exactly over quarter k: top left, top right, bottom left, bottom right.
            QCOMPARE(cell->x(), (k % 2) * drawing->width() / 2);
            QCOMPARE(cell->y(), (k / 2) * drawing->height() / 2);
            QCOMPARE(cell->width(), drawing->width() / 2);
        }
        const QString taskId = messages.last().content().section(QLatin1String("![MjImage "), 1).section(u' ', 1, 1);
        QVERIFY(!taskId.isEmpty());
        QVERIFY(log.contains(QStringLiteral("_buildMJImage: MjImage PinImageStudio ") + taskId));
        ui().settle(300);
        QVERIFY(!ui().screenshot(QStringLiteral("drawing_grid_desktop")).isEmpty());
        ui().window()->resize(1600, 1000);
        ui().settle(400);
        QVERIFY(!ui().screenshot(QStringLiteral("drawing_grid_desktop_large")).isEmpty());
        ui().window()->resize(520, 720);
        ui().settle(400);
        QVERIFY(!ui().screenshot(QStringLiteral("drawing_grid_desktop_narrow")).isEmpty());
        ui().window()->resize(1100, 720);
        ui().settle(300);

        // A click on the grid outside its buttons, through the message list's selection: the grid's preview. Closed
        // by a click, which the list beneath does not take for its own.
        QObject *gridPreview = openPreviewBy(drawing, QPointF(20, 20));
        QVERIFY(gridPreview);
        QCOMPARE(gridPreview->property("areaColor").value<QColor>().alphaF(), 0.54f);
        ui().click(gridPreview->property("page").value<QQuickItem *>(), QPointF(100, 100));
        QTRY_VERIFY(!previewDialog());
        ui().settle(300);
        QVERIFY(!previewDialog());

        // "Change" of the bottom-left cell: a variation of picture 3, answered as a new assistant message.
        const int before = messages.size();
        ui().click(child(drawing, QStringLiteral("mjVariation2")));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("MJSingleAIController imageOpt: %1 v 3").arg(taskId)),
                                 kBackendTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), before + 1, kBackendTimeout);
        QCOMPARE(messages.last().role(), QStringLiteral("assistant"));
        QTRY_VERIFY_WITH_TIMEOUT(messages.last().content().contains(QLatin1String("`100%`")), kBackendTimeout);
        QVERIFY(!messages.last().content().contains(taskId));
        QTRY_COMPARE_WITH_TIMEOUT(drawings().size(), 2, kBackendTimeout);

        // Two taps on "Optimization" of the first result within its rest: one request, one new message.
        drawing = drawings().constLast(); // the variation's grid, at the end of the list in view
        QQuickItem *upsample = child(drawing, QStringLiteral("mjUpsample0"));
        QVERIFY(upsample);
        const int beforeUpsample = messages.size();
        ui().click(upsample);
        QTest::qWait(700); // longer than a double click: a second tap of its own
        ui().click(upsample);
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), beforeUpsample + 1, kBackendTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(messages.last().content().contains(QLatin1String("`100%`")), kBackendTimeout);
        QCOMPARE(log.lines().filter(QStringLiteral("MJSingleAIController imageOpt: ")).size(), 2);
        QCOMPARE(messages.size(), beforeUpsample + 1);

        // The upsampled single picture: no grid; a click opens the preview over a black 87 % barrier.
        QTRY_VERIFY_WITH_TIMEOUT(drawings().size() == 3 && pictureShown(drawings().constLast()), kBackendTimeout);
        QQuickItem *single = drawings().constLast();
        QVERIFY(!single->property("hasGrid").toBool());
        QVERIFY(!UiHarness::isShown(child(single, QStringLiteral("mjImageGrid"))));
        log.clear();
        QObject *dialog = openPreviewBy(single, QPointF(single->width() / 2, single->height() / 2));
        QVERIFY(dialog);
        QVERIFY(log.contains(QStringLiteral("image tap")));
        QCOMPARE(dialog->property("barrierColor").value<QColor>().alphaF(), 0.87f);
        QCOMPARE(dialog->property("areaColor").value<QColor>().alpha(), 0);
        QVERIFY(!ui().screenshot(QStringLiteral("drawing_preview_single")).isEmpty());
        QTest::keyClick(ui().window(), Qt::Key_Escape);
        QTRY_VERIFY(!previewDialog());
    }

    // The grid's preview: barrier and area of black 54 %, closed by a click outside the buttons but not by a drag or
    // a pinch; the wheel zooms about the pointer and a drag then pans; Escape closes it too.
    void previewOpensZoomsAndCloses()
    {
        QVERIFY(startSession(false));
        const QString address = pictureAddress(QStringLiteral("preview"));
        QVERIFY(showMarkdown(reference(QStringLiteral("K1 T1 4 1024 512"), address)));
        QTRY_VERIFY_WITH_TIMEOUT(drawings().size() == 1 && pictureShown(drawings().constFirst()), kBackendTimeout);
        QQuickItem *drawing = drawings().constFirst();

        // In a narrow window each cell still holds its two buttons.
        ui().window()->resize(300, 640);
        QTRY_COMPARE(drawing->width(), 300.0 - 32);
        ui().settle(300);
        for (int k = 0; k < 4; ++k) {
            QQuickItem *cell = child(drawing, QStringLiteral("mjImageCell%1").arg(k));
            for (const QString &name : {QStringLiteral("mjUpsample%1"), QStringLiteral("mjVariation%1")}) {
                QQuickItem *button = child(cell, name.arg(k));
                const QRectF inCell = button->mapRectToItem(cell, QRectF(0, 0, button->width(), button->height()));
                QVERIFY2(QRectF(0, 0, cell->width(), cell->height()).contains(inCell), qPrintable(name.arg(k)));
            }
        }
        QVERIFY(!ui().screenshot(QStringLiteral("drawing_grid_narrow")).isEmpty());
        ui().window()->resize(1100, 720);
        QTRY_COMPARE(drawing->width(), 1100.0 - 32);

        // A click on the grid outside its buttons.
        QObject *dialog = openPreviewBy(drawing, QPointF(20, 20));
        QVERIFY(dialog);
        QCOMPARE(dialog->property("barrierColor").value<QColor>().alphaF(), 0.54f);
        QCOMPARE(dialog->property("areaColor").value<QColor>().alphaF(), 0.54f);
        QCOMPARE(dialog->property("transitionDuration").toInt(), 200);
        auto *barrier = qobject_cast<QQuickItem *>(ui().findObject(QStringLiteral("imagePreviewBarrier")));
        QVERIFY(barrier && UiHarness::isShown(barrier));
        QQuickItem *page = dialog->property("page").value<QQuickItem *>();
        QVERIFY(!ui().screenshot(QStringLiteral("drawing_preview_grid")).isEmpty());

        // A drag at the fitted size: no click.
        drag(page, QPointF(300, 300), QPointF(120, 40));
        ui().settle(100);
        QVERIFY(previewOpen());

        // The wheel zooms in about the pointer; a drag then pans the picture and does not close it.
        // Off the centre: the point under the pointer stays where it is on the picture.
        auto *picture = child(page, QStringLiteral("imagePreviewPicture"));
        const QPointF pointer(page->width() / 2 + 150, page->height() / 2 + 40);
        const QPointF spot((pointer.x() - picture->x()) / picture->width(), (pointer.y() - picture->y()) / picture->height());
        wheel(page, pointer, 360);
        QTRY_VERIFY(page->property("zoom").toReal() > 1.5);
        QCOMPARE(qRound((pointer.x() - picture->x()) / picture->width() * 1000), qRound(spot.x() * 1000));
        QCOMPARE(qRound((pointer.y() - picture->y()) / picture->height() * 1000), qRound(spot.y() * 1000));
        const qreal panX = page->property("panX").toReal();
        drag(page, QPointF(500, 300), QPointF(-200, 0));
        QTRY_COMPARE(page->property("panX").toReal(), panX - 200);
        ui().settle(200);
        QVERIFY(previewOpen());
        QVERIFY(!ui().screenshot(QStringLiteral("drawing_preview_zoomed")).isEmpty());

        // A pinch apart zooms further and is no click either.
        const qreal zoomBefore = page->property("zoom").toReal();
        QPointingDevice *touch = QTest::createTouchDevice();
        const QPoint centre = page->mapToScene(QPointF(page->width() / 2, page->height() / 2)).toPoint();
        QTest::touchEvent(ui().window(), touch).press(0, centre - QPoint(40, 0)).press(1, centre + QPoint(40, 0));
        for (int i = 1; i <= 8; ++i) {
            QTest::touchEvent(ui().window(), touch)
                .move(0, centre - QPoint(40 + 15 * i, 0))
                .move(1, centre + QPoint(40 + 15 * i, 0));
            QTest::qWait(10);
        }
        QTest::touchEvent(ui().window(), touch).release(0, centre - QPoint(160, 0)).release(1, centre + QPoint(160, 0));
        ui().settle(200);
        QVERIFY(page->property("zoom").toReal() > zoomBefore);
        QVERIFY(previewOpen());

        // A click closes it (over the 200 ms fade-out); the dialog then goes.
        ui().click(page, QPointF(100, 100));
        QTRY_VERIFY(!previewDialog());
        // ... and nothing under the dialog took that click for its own.
        ui().settle(300);
        QVERIFY(!previewDialog());

        // Escape closes it too.
        QVERIFY(openPreviewBy(drawing, QPointF(20, 20)));
        QTest::keyClick(ui().window(), Qt::Key_Escape);
        QTRY_VERIFY(!previewDialog());
    }

    // "Save": the dialog proposes the cached file's name while the loading indicator is up; the chosen path receives
    // the cached file's exact bytes and "Saved" shows. Cancelling writes nothing and leaves no indicator; a failed
    // write shows its error; a picture the cache cannot deliver shows an error and no indicator stays.
    void savePicture()
    {
        QVERIFY(startSession(false));
        auto *chooser = ServiceLocator::instance().put<SaveFileChooser>(std::make_unique<ScriptedChooser>());
        auto *scripted = static_cast<ScriptedChooser *>(chooser);
        auto *notifications = ServiceLocator::instance().find<NotificationService>();
        QSignalSpy toasts(notifications, &NotificationService::toast);
        const QString address = pictureAddress(QStringLiteral("save"), QStringLiteral("size=512x512"));
        QQuickItem *page = previewOf(QStringLiteral("K1 T1 1 512 512"), address);
        QVERIFY(page);
        QQuickItem *save = child(page, QStringLiteral("imagePreviewSave"));
        QVERIFY(save && UiHarness::isShown(save));
        // Windows: no "Share".
        QVERIFY(!UiHarness::isShown(child(page, QStringLiteral("imagePreviewShare"))));
        const QString cached = QDir(m_cacheDir->path()).filePath(ImageFileCache::fileNameFor(QUrl(address)));
        QVERIFY(QFileInfo::exists(cached));

        // Cancelled: nothing written, no toast, no indicator.
        QTemporaryDir target;
        ui().click(save);
        QTRY_COMPARE(scripted->proposedNames.size(), 1);
        QCOMPARE(scripted->proposedNames.constFirst(), QFileInfo(cached).fileName());
        QVERIFY(scripted->loadingWhileAsked);
        QTRY_VERIFY(!notifications->loading());
        ui().settle(200);
        QCOMPARE(toasts.size(), 0);
        QVERIFY(QDir(target.path()).isEmpty());
        QVERIFY(previewOpen()); // the buttons' clicks do not close the preview

        // Chosen: the exact bytes, then "Saved".
        scripted->answer = target.filePath(QStringLiteral("lighthouse.png"));
        ui().click(save);
        QTRY_COMPARE(test::toastTexts(toasts), QStringList{QStringLiteral("Saved")});
        QCOMPARE(contentOf(scripted->answer), contentOf(cached));
        QVERIFY(!notifications->loading());

        // A write that fails: its error text.
        scripted->answer = target.filePath(QStringLiteral("no/such/folder/picture.png"));
        ui().click(save);
        QTRY_COMPARE(toasts.size(), 2);
        QCOMPARE(toasts.last().at(0).toInt(), int(NotificationService::ToastKind::Error));
        QVERIFY(!toasts.last().at(1).toString().isEmpty());
        QVERIFY(!notifications->loading());
        QTest::keyClick(ui().window(), Qt::Key_Escape);
        QTRY_VERIFY(!previewDialog());
    }

    // The program's own save dialog (Qt Quick's file dialog here), on Linux as on the other desktops: it opens in the
    // pictures folder proposing the cached file's name, with the loading indicator taken down while it is open (the
    // dialog is drawn inside the window, under the indicator's input blocker); Escape cancels it, writing nothing and
    // leaving the preview open; accepting it writes the picture.
    void saveThroughTheFileDialog()
    {
        setCurrentPlatform(Platform::Linux);
        QVERIFY(startSession(false));
        auto *notifications = ServiceLocator::instance().find<NotificationService>();
        QSignalSpy toasts(notifications, &NotificationService::toast);
        const QString address = pictureAddress(QStringLiteral("dialog"), QStringLiteral("size=200x100"));
        QQuickItem *save = child(previewOf(QStringLiteral("K1 T1 1 200 100"), address), QStringLiteral("imagePreviewSave"));
        QVERIFY(save);
        const QString cached = QDir(m_cacheDir->path()).filePath(ImageFileCache::fileNameFor(QUrl(address)));
        const auto fileDialog = [this] { return ui().engine().findChild<QObject *>(QStringLiteral("saveFileDialog")); };

        ui().click(save);
        QTRY_VERIFY_WITH_TIMEOUT(fileDialog() && fileDialog()->property("visible").toBool(), kBackendTimeout);
        QCOMPARE(fileDialog()->property("selectedFile").toUrl().fileName(), QFileInfo(cached).fileName());
        QVERIFY(!notifications->loading());
        ui().settle(300);
        QVERIFY(!ui().screenshot(QStringLiteral("drawing_save_dialog")).isEmpty());
        QTest::keyClick(ui().window(), Qt::Key_Escape);
        QTRY_VERIFY(!fileDialog());
        ui().settle(300);
        QCOMPARE(toasts.size(), 0);
        QVERIFY(!notifications->loading());
        QVERIFY(previewOpen());
        QVERIFY(QDir(m_home->path()).entryList(QDir::Files).isEmpty());

        // Accepted as proposed: the picture lands under its cached name in the folder the dialog opened in (the home
        // folder here, a fresh one, which has no pictures folder).
        ui().click(save);
        QTRY_VERIFY_WITH_TIMEOUT(fileDialog() && fileDialog()->property("visible").toBool(), kBackendTimeout);
        QMetaObject::invokeMethod(fileDialog(), "accept");
        QTRY_COMPARE(test::toastTexts(toasts), QStringList{QStringLiteral("Saved")});
        QCOMPARE(contentOf(QDir(m_home->path()).filePath(QFileInfo(cached).fileName())), contentOf(cached));
        QTRY_VERIFY(!fileDialog());
    }

    // A save dialog that cannot be shown (here: there is no window left to show it over) or a chooser that fails
    // takes the loading indicator down with an error toast and writes nothing: the save never hangs.
    void saveWhenTheDialogCannotShow_data()
    {
        QTest::addColumn<bool>("programDialog");
        QTest::newRow("no window for the dialog") << true;
        QTest::newRow("the chooser fails") << false;
    }

    void saveWhenTheDialogCannotShow()
    {
        QFETCH(bool, programDialog);
        setCurrentPlatform(Platform::Linux);
        QVERIFY(startSession(false));
        if (!programDialog) {
            auto *failing = static_cast<ScriptedChooser *>(
                ServiceLocator::instance().put<SaveFileChooser>(std::make_unique<ScriptedChooser>()));
            failing->error = QStringLiteral("The save dialog could not be opened.");
        }
        auto *notifications = ServiceLocator::instance().find<NotificationService>();
        QSignalSpy toasts(notifications, &NotificationService::toast);
        const QString address = pictureAddress(QStringLiteral("nodialog"), QStringLiteral("size=120x60"));
        QVERIFY(showMarkdown(reference(QStringLiteral("K1 T1 1 120 60"), address)));
        QSignalSpy ended(pictureActions(), SIGNAL(saveEnded()));
        QTRY_VERIFY_WITH_TIMEOUT(drawings().size() == 1 && pictureShown(drawings().constFirst()), kBackendTimeout);
        if (programDialog) {
            ui().window()->hide();
            QTRY_VERIFY(!QGuiApplication::focusWindow());
        }
        const QStringList homeFiles = QDir(m_home->path()).entryList(QDir::Files);
        QMetaObject::invokeMethod(pictureActions(), "savePicture", Q_ARG(QString, address));
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kBackendTimeout);
        QCOMPARE(test::toastTexts(toasts), QStringList{QStringLiteral("The save dialog could not be opened.")});
        QCOMPARE(toasts.constFirst().at(0).toInt(), int(NotificationService::ToastKind::Error));
        QVERIFY(!notifications->loading());
        QVERIFY(!ui().engine().findChild<QObject *>(QStringLiteral("saveFileDialog")));
        QCOMPARE(QDir(m_home->path()).entryList(QDir::Files), homeFiles);
    }

    // On a phone with a photo gallery, "Save" hands the cached bytes to the gallery at quality 80: "Saved" when it
    // says so, its error message as an error toast otherwise.
    void saveToTheGallery_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("toast");
        QTest::newRow("saved") << true << "" << "Saved";
        QTest::newRow("refused") << false << "No room left on the device" << "No room left on the device";
    }

    void saveToTheGallery()
    {
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(QString, toast);
        setCurrentPlatform(Platform::Android);
        QVERIFY(startSession(false));
        auto *gallery = static_cast<ScriptedGallery *>(
            ServiceLocator::instance().put<PhotoGallery>(std::make_unique<ScriptedGallery>()));
        gallery->answer = {{QStringLiteral("isSuccess"), success}, {QStringLiteral("errorMessage"), message}};
        auto *notifications = ServiceLocator::instance().find<NotificationService>();
        QSignalSpy toasts(notifications, &NotificationService::toast);
        const QString address = pictureAddress(QStringLiteral("gallery"), QStringLiteral("size=120x60"));
        QQuickItem *save = child(previewOf(QStringLiteral("K1 T1 1 120 60"), address, QSize(400, 760)),
                                 QStringLiteral("imagePreviewSave"));
        QVERIFY(save);
        ui().click(save);
        QTRY_COMPARE(test::toastTexts(toasts), QStringList{toast});
        QCOMPARE(toasts.constFirst().at(0).toInt(), int(success ? NotificationService::ToastKind::Success
                                                                : NotificationService::ToastKind::Error));
        const QString cached = QDir(m_cacheDir->path()).filePath(ImageFileCache::fileNameFor(QUrl(address)));
        QCOMPARE(gallery->saved, QList<QByteArray>{contentOf(cached)});
        QCOMPARE(gallery->qualities, QList<int>{80});
        QVERIFY(!notifications->loading());
    }

    void saveWithoutThePicture()
    {
        QVERIFY(startSession(false));
        auto *scripted = static_cast<ScriptedChooser *>(
            ServiceLocator::instance().put<SaveFileChooser>(std::make_unique<ScriptedChooser>()));
        auto *notifications = ServiceLocator::instance().find<NotificationService>();
        QSignalSpy toasts(notifications, &NotificationService::toast);
        // The picture never arrives: the preview keeps its spinner; "Save" takes the indicator down with an error.
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/images"), {{"status", 503}}).is_null());
        const QString address = pictureAddress(QStringLiteral("missing"), QStringLiteral("size=300"));
        QVERIFY(showMarkdown(reference(QStringLiteral("K1 T1 1 300 300"), address)));
        QTRY_VERIFY_WITH_TIMEOUT(requestsFor(address) >= 1, kBackendTimeout);
        QQuickItem *drawing = drawings().constFirst();
        QVERIFY(!pictureShown(drawing));
        QVERIFY(UiHarness::isShown(child(drawing, QStringLiteral("cachedImageSpinner"))));
        // The spinner's view takes no tap: open the preview the way the view would.
        QObject *actions = pictureActions();
        QVERIFY(actions);
        QMetaObject::invokeMethod(actions, "savePicture", Q_ARG(QString, address));
        QTRY_COMPARE_WITH_TIMEOUT(toasts.size(), 1, kBackendTimeout);
        QCOMPARE(toasts.last().at(0).toInt(), int(NotificationService::ToastKind::Error));
        QCOMPARE(toasts.last().at(1).toString(), QStringLiteral("Network Error."));
        QVERIFY(!notifications->loading());
        QVERIFY(scripted->proposedNames.isEmpty());
    }

    // Linux has no share sheet: "Share" puts the picture and its file's address on the clipboard and says "Copied";
    // a picture that cannot be had gives an error, never "Copied".
    void shareOnLinux()
    {
        setCurrentPlatform(Platform::Linux);
        QVERIFY(startSession(false));
        auto *notifications = ServiceLocator::instance().find<NotificationService>();
        QSignalSpy toasts(notifications, &NotificationService::toast);
        const QString address = pictureAddress(QStringLiteral("share"), QStringLiteral("size=256x128"));
        QQuickItem *page = previewOf(QStringLiteral("K1 T1 1 256 128"), address, QSize(420, 760));
        QVERIFY(page);
        QQuickItem *share = child(page, QStringLiteral("imagePreviewShare"));
        QVERIFY(share && UiHarness::isShown(share));
        QVERIFY(!ui().screenshot(QStringLiteral("drawing_preview_compact")).isEmpty());
        QGuiApplication::clipboard()->clear();
        ui().click(share);
        QTRY_COMPARE(test::toastTexts(toasts), QStringList{QStringLiteral("Copied")});
        const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
        QVERIFY(copied);
        const QString cached = QDir(m_cacheDir->path()).filePath(ImageFileCache::fileNameFor(QUrl(address)));
        QCOMPARE(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(cached)});
        const QImage image = qvariant_cast<QImage>(copied->imageData());
        QCOMPARE(image.size(), QSize(256, 128));
        QTest::keyClick(ui().window(), Qt::Key_Escape);
        QTRY_VERIFY(!previewDialog());

        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/images"), {{"status", 503}}).is_null());
        QObject *actions = pictureActions();
        QMetaObject::invokeMethod(actions, "sharePicture",
                                  Q_ARG(QString, pictureAddress(QStringLiteral("unshared"), QStringLiteral("size=64"))));
        QTRY_COMPARE_WITH_TIMEOUT(toasts.size(), 2, kBackendTimeout);
        QCOMPARE(toasts.last().at(0).toInt(), int(NotificationService::ToastKind::Error));
        QVERIFY(!test::toastTexts(toasts).mid(1).contains(QStringLiteral("Copied")));
    }

    // The cache seen through the views: two views of one address download it once; the next run shows it without a
    // download; a small bound keeps the folder under it; a file: address is never read.
    void cacheThroughTheViews()
    {
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/images"), {{"delayMs", 400}}).is_null());
        QVERIFY(startSession(false));
        const QString address = pictureAddress(QStringLiteral("twice"), QStringLiteral("size=400x200"));
        const QString twice = reference(QStringLiteral("K1 T1 1 400 200"), address);
        QVERIFY(showMarkdown(twice + QStringLiteral("\n\n") + twice));
        QTRY_VERIFY_WITH_TIMEOUT(drawings().size() == 2 && pictureShown(drawings().at(0))
                                     && pictureShown(drawings().at(1)),
                                 kBackendTimeout);
        QCOMPARE(requestsFor(address), 1);
        QVERIFY(!ui().screenshot(QStringLiteral("drawing_two_views")).isEmpty());
        TALVORA_VERIFY_NO_QML_WARNINGS(ui().closeAndTakeWarnings());
        m_session.reset();

        // The next run: shown from the folder.
        QVERIFY(test::resetDevKnobs());
        QVERIFY(startSession(false));
        QVERIFY(showMarkdown(twice));
        QTRY_VERIFY_WITH_TIMEOUT(drawings().size() == 1 && pictureShown(drawings().constFirst()), kBackendTimeout);
        QCOMPARE(requestsFor(address), 0);
        TALVORA_VERIFY_NO_QML_WARNINGS(ui().closeAndTakeWarnings());
        m_session.reset();

        // A bound that holds about two of these pictures: after showing four, the folder stays within it.
        QFileInfo one(QDir(m_cacheDir->path()).filePath(ImageFileCache::fileNameFor(QUrl(address))));
        QVERIFY(one.exists());
        const qint64 bound = one.size() * 5 / 2;
        QVERIFY(startSession(false, bound));
        // Four pictures at once: each view shows its picture, even one whose file went to make room before the
        // view read it (the view asks again).
        QString four;
        for (int i = 0; i < 4; ++i)
            four += reference(QStringLiteral("K1 T%1 1 400 200").arg(i),
                              pictureAddress(QStringLiteral("bound%1").arg(i), QStringLiteral("size=400x200")))
                + QStringLiteral("\n\n");
        QVERIFY(showMarkdown(four, QSize(1100, 1000)));
        QTRY_VERIFY_WITH_TIMEOUT(drawings().size() == 4, kBackendTimeout);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QList<QQuickItem *> shown = drawings();
                         return std::all_of(shown.cbegin(), shown.cend(), pictureShown);
                     },
                     kBackendTimeout),
                 qPrintable(viewStates()));
        QTRY_VERIFY([&] {
            qint64 total = 0;
            const QFileInfoList files = QDir(m_cacheDir->path()).entryInfoList(QDir::Files);
            for (const QFileInfo &file : files)
                total += file.size();
            return total <= bound && files.size() >= 2;
        }());
        TALVORA_VERIFY_NO_QML_WARNINGS(ui().closeAndTakeWarnings());
        m_session.reset();

        // A drawing reference to a local file: nothing is read, the spinner stays.
        QTemporaryDir elsewhere;
        const QString local = elsewhere.filePath(QStringLiteral("private.png"));
        QImage(32, 32, QImage::Format_RGB32).save(local);
        QTemporaryDir emptyCache;
        m_cacheDir = std::make_unique<QTemporaryDir>();
        QVERIFY(startSession(false));
        QVERIFY(showMarkdown(reference(QStringLiteral("K1 T1 1 32 32"), QUrl::fromLocalFile(local).toString())));
        QTRY_COMPARE(drawings().size(), 1);
        ui().settle(500);
        QVERIFY(!pictureShown(drawings().constFirst()));
        QVERIFY(QDir(m_cacheDir->path()).entryList(QDir::Files).isEmpty());
    }

    // References whose words cannot be read are drawn as ordinary cached pictures without a grid, at the picture's
    // own aspect ratio, and the log says why; an empty address draws nothing.
    void unreadableReferences_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("why");
        QTest::newRow("too few words") << "K1 T1 4 1024" << "words";
        QTest::newRow("count not a number") << "K1 T1 four 1024 512" << "count";
        QTest::newRow("height zero") << "K1 T1 4 1024 0" << "height";
        QTest::newRow("negative width") << "K1 T1 4 -1024 512" << "width";
        QTest::newRow("width null") << "K1 T1 4 null 512" << "width";
    }

    void unreadableReferences()
    {
        QFETCH(QString, words);
        QFETCH(QString, why);
        QVERIFY(startSession(false));
        test::LogCapture log;
        const QString address = pictureAddress(QStringLiteral("odd"), QStringLiteral("size=300x150"));
        QVERIFY(showMarkdown(reference(words, address) + QStringLiteral("\n\n![MjImage K1 T1 4 10 10]()")));
        QTRY_VERIFY_WITH_TIMEOUT(drawings().size() == 1 && pictureShown(drawings().constFirst()), kBackendTimeout);
        QQuickItem *drawing = drawings().constFirst();
        QVERIFY(!drawing->property("hasGrid").toBool());
        QVERIFY(!UiHarness::isShown(child(drawing, QStringLiteral("mjImageGrid"))));
        QTRY_COMPARE(drawing->width() / drawing->height(), 2.0);
        const QStringList lines = log.lines().filter(QStringLiteral("drawn as an ordinary picture"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().contains(why), qPrintable(lines.constFirst()));
        // Its tap opens the plain preview.
        QVERIFY(openPreviewBy(drawing, QPointF(30, 30)));
        QCOMPARE(previewDialog()->property("barrierColor").value<QColor>().alphaF(), 0.87f);
    }

    // The grid's buttons of a reference whose window has been closed, or whose window is not a drawing window, do
    // nothing.
    void referenceOfAClosedWindow()
    {
        QVERIFY(startSession(true));
        auto *windows = WindowController::registerWindowController();
        windows->selectWindowByKey(QStringLiteral("PinImageStudio"));
        QTRY_VERIFY(windows->currentWindow() && windows->currentWindow()->key() == QLatin1String("PinImageStudio"));
        windows->removeWindowAt(windows->currentIndex());
        QCOMPARE(windows->chatWindowList()->indexOfKey(QStringLiteral("PinImageStudio")), -1);
        QVERIFY(windows->createChat(QVariant()));
        const QString chatKey = windows->currentWindow()->key();
        const int chatMessages = windows->currentWindow()->aiController()->conversation().size();

        test::LogCapture log;
        const QString address = pictureAddress(QStringLiteral("closed"), QStringLiteral("size=400x200&grid=2"));
        QVERIFY(showMarkdown(reference(QStringLiteral("PinImageStudio T1 4 400 200"), address) + QStringLiteral("\n\n")
                             + reference(chatKey + QStringLiteral(" T2 4 400 200"), address),
                             QSize(700, 900)));
        QTRY_VERIFY_WITH_TIMEOUT(drawings().size() == 2 && pictureShown(drawings().constLast()), kBackendTimeout);
        for (QQuickItem *drawing : drawings()) {
            ui().click(child(drawing, QStringLiteral("mjUpsample0")));
            ui().click(child(drawing, QStringLiteral("mjVariation3")));
        }
        QTest::qWait(500);
        QVERIFY(log.lines().filter(QStringLiteral("imageOpt")).isEmpty());
        QCOMPARE(log.lines().filter(QStringLiteral("sendImageAction: no open drawing window")).size(), 4);
        QCOMPARE(windows->currentWindow()->aiController()->conversation().size(), chatMessages);
        QVERIFY(!previewOpen());
    }
};

QTEST_MAIN(TestDrawingResults)
#include "test_drawingresults.moc"
