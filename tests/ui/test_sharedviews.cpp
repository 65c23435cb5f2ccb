// The views that several screens share: icon fonts, the top bar, selectable tiles, labelled field rows, the slide-in
// panel, the cooldown button and the login background. Timers run on manual time.
#include "uiharness.h"

#include "i18n/apptranslations.h"
#include "platform.h"
#include "time/timesource.h"

#include "iconfont.h"
#include "memoryrelease.h"
#include "scenegraphsetup.h"

#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QQmlListReference>
#include <QQmlProperty>
#include <QRawFont>
#include <QResource>
#include <QSGTexture>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

using namespace std::chrono_literals;
using namespace talvora;
using namespace talvora::uitest;

namespace {

const QUrl kCommonBase(QStringLiteral("qrc:/qt/qml/Talvora/Common/"));

// The colour drawn at `pos` of `item` (item coordinates).
QColor pixelAt(UiHarness &ui, QQuickItem *item, QPointF pos)
{
    const QImage image = ui.window()->grabWindow();
    const QPoint p = item->mapToScene(pos).toPoint();
    return image.pixelColor(p);
}

bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &c) { return c.name(QColor::HexArgb); }

const QByteArray kLoginBackground = R"(
import QtQuick
import Talvora.Common

LoginBackground {}
)";

// The login picture's own size, and the size it was decoded at (both in pixels).
QSize loginPictureOwnSize() { return QImageReader(QStringLiteral(":/assets/images/bg_login.png")).size(); }

QSize decodedSize(UiHarness &ui, QQuickItem *picture)
{
    const qreal ratio = ui.window()->effectiveDevicePixelRatio();
    return QSize(qRound(picture->implicitWidth() * ratio), qRound(picture->implicitHeight() * ratio));
}

const QByteArray kTopBars = R"(
import QtQuick
import QtQuick.Controls
import Talvora.Common

Rectangle {
    color: "#808080"
    Column {
        width: parent.width
        spacing: 20
        AppTopBar {
            objectName: "plainBar"
            width: parent.width
            Label { objectName: "plainBarTitle"; text: "Chat List"; font.pixelSize: 18 }
        }
        AppTopBar {
            objectName: "whiteBar"
            width: parent.width
            color: "white"
            Label { text: "Chat" }
        }
    }
}
)";

const QByteArray kTiles = R"(
import QtQuick
import QtQuick.Controls
import Talvora.Common

Rectangle {
    color: "#808080"
    Row {
        x: 20; y: 20
        spacing: 20
        Repeater {
            model: [[false, false], [false, true], [true, false], [true, true]]
            SelectableTile {
                required property var modelData
                required property int index
                objectName: "tile" + index
                width: 200; height: 80
                selected: modelData[0]
                hovered: modelData[1]
                Label { text: "Tile " + parent.parent.index }
            }
        }
    }
}
)";

const QByteArray kFieldRow = R"(
import QtQuick
import QtQuick.Controls
import Talvora.Common

Rectangle {
    color: "#EEF0F5"
    LabeledFieldRow {
        objectName: "row"
        x: 20; y: 20
        width: 360
        label: "defaultTitle"
        TextField { objectName: "rowField"; text: "New Chat" }
    }
}
)";

const QByteArray kSlidePanel = R"(
import QtQuick
import Talvora.Common

Rectangle {
    property int taps: 0
    color: "white"
    Item {
        objectName: "clipArea"
        x: 0; y: 100
        width: 400; height: 300
        clip: true
        SlideInPanel {
            objectName: "panel"
            anchors.bottom: parent.bottom
            width: parent.width
            height: 200
            duration: 100
            Rectangle {
                objectName: "panelChild"
                height: 200
                color: "#CBE2FF"
                MouseArea { anchors.fill: parent; onClicked: taps++ }
            }
        }
    }
}
)";

const QByteArray kCooldown = R"(
import QtQuick
import Talvora.Common

Rectangle {
    property int runs: 0
    property bool shown: true
    color: "#6A7BA0"
    Loader {
        x: 40; y: 40
        active: parent.shown
        sourceComponent: CooldownButton {
            objectName: "cooldown"
            label: "UpSample"
            onTap: runs++
        }
    }
}
)";

const QByteArray kIcons = R"(
import QtQuick
import Talvora.Common

Rectangle {
    property alias ltrIcons: ltr
    color: "white"
    Grid {
        id: ltr
        x: 20; y: 20
        columns: 11
        spacing: 16
        Repeater {
            model: [0xE092, 0xE153, 0xE1B9, 0xE305, 0xE79A, 0xEF44, 0xF00C6, 0xF00C9, 0xF0147, 0xF0164, 0xF016A,
                    0xF0250, 0xF026E, 0xF085D, 0xF24F, 0xF262, 0xF537, 0xF579, 0xF58F, 0xF631, 0xF636, 0xF647]
            Icon { required property int modelData; code: modelData; size: 32 }
        }
    }
    Item {
        y: 140
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true
        Icon { objectName: "rtlSend"; x: 20; code: 0xF0147; size: 32 }
        Icon { objectName: "rtlSettings"; x: 70; code: 0xF0164; size: 32 }
    }
    Icon { objectName: "ltrSend"; x: 120; y: 140; code: 0xF0147; size: 32 }
    Text {
        x: 180; y: 140
        text: "😄 🎨 ✅"
        font.family: Theme.emojiFamily
        font.pixelSize: 28
    }
}
)";

// The compact top bar beside the whole picture drawn as the bar drew it before it decoded only its strip.
const QByteArray kTopBarPicture = R"(
import QtQuick
import Talvora.Common

Item {
    AppTopBar {
        id: bar
        objectName: "pictureBar"
        width: parent.width
    }
    Image {
        objectName: "wholePicture"
        y: 100
        width: bar.width
        height: bar.height
        source: "qrc:/assets/images/mobile_top_bar_bg.png"
        fillMode: Image.PreserveAspectCrop
        clip: true
    }
}
)";

// What the scene graph draws in many ways: text, rounded and plain rectangles, a gradient, a small picture (in the
// shared texture) and a large one (a texture of its own), clipped content and a layer; and one moving rectangle.
const QByteArray kReleaseScene = R"(
import QtQuick
import QtQuick.Controls
import Talvora.Common

Rectangle {
    property QtObject release: MemoryRelease
    property bool animating: false
    color: "#EEF0F5"
    Column {
        x: 10; y: 10
        spacing: 8
        Label { text: "Release what the screens no longer need"; font.pixelSize: 18 }
        Rectangle { width: 200; height: 40; radius: 12; color: "#E5F0FF"; border.color: "#8AB4F8" }
        Rectangle {
            width: 200; height: 30
            gradient: Gradient { GradientStop { position: 0; color: "#6A7BA0" } GradientStop { position: 1; color: "white" } }
        }
        Image { source: "qrc:/assets/images/logo.png"; sourceSize: Qt.size(48, 48) }
        Item {
            width: 300; height: 60
            clip: true
            Image { source: "qrc:/assets/images/pro_bg_round.png"; width: 600; height: 160; y: -40 }
        }
        Rectangle {
            width: 120; height: 40; radius: 8; color: "#FFD080"
            layer.enabled: true
            Label { anchors.centerIn: parent; text: "layer" }
        }
        Icon { code: 0xF0164; size: 32 }
    }
    Rectangle {
        objectName: "mover"
        y: 380; width: 20; height: 20; color: "#3366CC"
        NumberAnimation on x { from: 0; to: 300; duration: 400; loops: Animation.Infinite; running: animating }
    }
}
)";

} // namespace

class TestSharedViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_platform = currentPlatform();
        m_clock = std::make_shared<ManualTimeSource>();
        setTimeSource(m_clock);
        m_session = std::make_unique<UiSession>();
    }

    void cleanup()
    {
        const QStringList warnings = endUiSession(m_session);
        setTimeSource(nullptr);
        setCurrentPlatform(m_platform);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }

    // Every icon of the table is drawn by the npm font of its variant, which holds its glyph. The fonts' data is got
    // ready on a worker thread first, as the login frame does; loading waits for it.
    void iconFontsDrawEveryIcon()
    {
        IconFont::prepareFonts();
        QVERIFY(IconFont::loadFonts());
        const uint codes[] = {0xE092, 0xE153, 0xE1B9, 0xE305, 0xE79A, 0xEF44, 0xF00C6, 0xF00C9, 0xF0147, 0xF0164,
                              0xF016A, 0xF0250, 0xF026E, 0xF085D, 0xF24F, 0xF262, 0xF537, 0xF579, 0xF58F, 0xF631,
                              0xF636, 0xF647, 0xE171};
        IconFont table;
        for (uint code : codes) {
            const IconFont::Glyph *glyph = IconFont::find(code);
            QVERIFY2(glyph, qPrintable(QString::number(code, 16)));
            const QString family = table.family(code);
            QFont font(family);
            font.setPixelSize(32);
            const QRawFont raw = QRawFont::fromFont(font);
            QCOMPARE(raw.familyName(), family);
            QVERIFY2(raw.supportsCharacter(QChar(glyph->fontCode)),
                     qPrintable(QStringLiteral("%1 (%2) is not in %3").arg(QString::number(code, 16),
                                                                           QLatin1String(glyph->name), family)));
            QCOMPARE(table.glyph(code), QString(QChar(glyph->fontCode)));
        }
        // Same name, different variants: one glyph, three families.
        QCOMPARE(table.glyph(0xE153), table.glyph(0xF631));
        QCOMPARE(table.family(0xE153), QStringLiteral("Material Icons"));
        QCOMPARE(table.family(0xEF44), QStringLiteral("Material Icons Outlined"));
        QCOMPARE(table.family(0xF631), QStringLiteral("Material Icons Round"));
        QCOMPARE(table.family(0xE79A), QStringLiteral("Material Icons Sharp"));
        QVERIFY(!table.known(0xE000));
        QVERIFY(QFontDatabase::families().contains(IconFont::emojiFamily()));

        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kIcons, kCommonBase, {}, QSize(640, 220)), qPrintable(ui.errorString()));
        // Mirrored icons flip in right-to-left layouts, the others never; only a flipped icon has a transform (one
        // that changes nothing still keeps the scene graph from batching the icon's text with the texts around it).
        for (const auto &[name, flipped] : {std::pair{"rtlSend", true}, {"rtlSettings", false}, {"ltrSend", false}}) {
            QObject *icon = ui.findObject(QLatin1String(name));
            QCOMPARE(icon->property("flipped").toBool(), flipped);
            QCOMPARE(QQmlListReference(icon, "transform").count(), flipped ? 1 : 0);
        }
        ui.settle(100);
        QVERIFY(!ui.screenshot(QStringLiteral("icons")).isEmpty());
    }

    // The fonts are bundled as plain, uncompressed font files, which FreeType reads where they lie in the
    // program instead of unpacking a copy of each into memory.
    void fontsAreBundledPlain()
    {
        for (const char *name : {"material-icons", "material-icons-outlined", "material-icons-round",
                                 "material-icons-sharp", "RobotoMono_400Regular", "RobotoMono_700Bold",
                                 "RobotoMono_400Regular_Italic"}) {
            const QResource font(QStringLiteral(":/assets/fonts/%1.ttf").arg(QLatin1String(name)));
            QVERIFY2(font.isValid(), name);
            QCOMPARE(font.compressionAlgorithm(), QResource::NoCompression);
            QVERIFY(font.size() > 12);
            // An sfnt font's version: TrueType outlines or CFF ones ("OTTO"); not a packed WOFF or WOFF2.
            const QByteArray version(reinterpret_cast<const char *>(font.data()), 4);
            QVERIFY2(version == QByteArray("\x00\x01\x00\x00", 4) || version == "OTTO", name);
        }
    }

    void topBar_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("contentHeight");
        QTest::addColumn<bool>("picture");
        QTest::newRow("desktop") << int(Platform::Windows) << 50 << false;
        QTest::newRow("compact") << int(Platform::Android) << 58 << true;
    }

    void topBar()
    {
        QFETCH(int, platform);
        QFETCH(int, contentHeight);
        QFETCH(bool, picture);
        setCurrentPlatform(Platform(platform));
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kTopBars, kCommonBase, {}, QSize(480, 260)), qPrintable(ui.errorString()));
        QQuickItem *plain = ui.findItem(QStringLiteral("plainBar"));
        QQuickItem *white = ui.findItem(QStringLiteral("whiteBar"));
        QCOMPARE(plain->height(), contentHeight + 1.0);
        QCOMPARE(plain->width(), 480.0);
        QCOMPARE(QQmlProperty::read(plain, QStringLiteral("color")).value<QColor>(), QColor(0xFA, 0xFA, 0xFA));
        QCOMPARE(QQmlProperty::read(white, QStringLiteral("color")).value<QColor>(), QColor(Qt::white));
        QCOMPARE(UiHarness::isShown(ui.findItem(QStringLiteral("appTopBarPicture"))), picture);

        // The title sits at the start edge, centred in the content area.
        QQuickItem *title = ui.findItem(QStringLiteral("plainBarTitle"));
        const QPointF titleCentre = title->mapToItem(plain, QPointF(title->width() / 2, title->height() / 2));
        QCOMPARE(title->mapToItem(plain, QPointF(0, 0)).x(), 0.0);
        QVERIFY(qAbs(titleCentre.y() - contentHeight / 2.0) <= 1);

        ui.settle(100);
        // A line of #E5EEF2 along the bottom edge only; the bar's colour above it.
        QVERIFY(near(pixelAt(ui, plain, QPointF(240, plain->height() - 1)), QColor(0xE5, 0xEE, 0xF2), 2));
        if (!picture) {
            QVERIFY(near(pixelAt(ui, plain, QPointF(400, 2)), QColor(0xFA, 0xFA, 0xFA), 1));
            QVERIFY(near(pixelAt(ui, white, QPointF(400, 2)), QColor(Qt::white), 1));
        }
        QVERIFY(!ui.screenshot(QStringLiteral("topbar_") + QLatin1String(QTest::currentDataTag())).isEmpty());
    }

    // The compact bar decodes only the strip of its picture that it shows, and shows the same strip as the whole
    // picture drawn at the bar's size.
    void topBarDecodesOnlyItsStrip_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 360;
        QTest::newRow("wide") << 1100;
        QTest::newRow("wider than the picture") << 1500;
    }

    void topBarDecodesOnlyItsStrip()
    {
        QFETCH(int, width);
        setCurrentPlatform(Platform::Android);
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kTopBarPicture, kCommonBase, {}, QSize(width, 200)), qPrintable(ui.errorString()));
        QQuickItem *bar = ui.findItem(QStringLiteral("pictureBar"));
        QQuickItem *strip = ui.findItem(QStringLiteral("appTopBarPicture"));
        QQuickItem *whole = ui.findItem(QStringLiteral("wholePicture"));
        QTRY_COMPARE(strip->property("status").toInt(), 1); // Image.Ready
        QTRY_COMPARE(whole->property("status").toInt(), 1);
        // Decoded: the bar's size (the whole picture is 1200 x 320).
        QCOMPARE(QSizeF(strip->implicitWidth(), strip->implicitHeight()),
                 QSizeF(std::ceil(bar->width()), std::ceil(bar->height())));

        ui.settle(100);
        const QImage image = ui.window()->grabWindow();
        // The same picture at every point (but for the scaling's rounding).
        int far = 0;
        int points = 0;
        for (int y = 4; y < int(bar->height()) - 4; y += 6) {
            for (int x = 2; x < width - 2; x += 7) {
                const QColor a = image.pixelColor(x, y);
                const QColor b = image.pixelColor(x, 100 + y);
                ++points;
                if (!near(a, b, 6))
                    ++far;
            }
        }
        QVERIFY2(far * 100 < points, qPrintable(QStringLiteral("%1 of %2 points differ").arg(far).arg(points)));
        QVERIFY(!ui.screenshot(QStringLiteral("topbar_strip_") + QString::number(width)).isEmpty());
    }

    // After the memory is let go, the scene is drawn again exactly as before (pipelines, textures and the shared
    // texture are made anew as needed).
    void memoryReleaseKeepsTheDrawing()
    {
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kReleaseScene, kCommonBase, {}, QSize(420, 420)), qPrintable(ui.errorString()));
        auto *release = ui.root()->property("release").value<QObject *>();
        QVERIFY(release);
        ui.settle(200);
        const QImage before = ui.window()->grabWindow();
        const int releases = release->property("releases").toInt();
        int trims = 0;
        MemoryRelease::setHeapTrimmer([&trims] { ++trims; });
        const auto restore = qScopeGuard([] { MemoryRelease::setHeapTrimmer({}); });
        QVERIFY(QMetaObject::invokeMethod(release, "releaseNow"));
        QCOMPARE(release->property("releases").toInt(), releases + 1);
        QCOMPARE(trims, 1);
        ui.window()->update();
        ui.settle(200);
        const QImage after = ui.window()->grabWindow();
        QCOMPARE(after.size(), before.size());
        QVERIFY(after == before);
        // The heap is trimmed again once the frame that made the drawing anew is drawn, and not on later frames.
        QCOMPARE(trims, 2);
        ui.window()->update();
        ui.settle(200);
        QCOMPARE(trims, 2);
        QVERIFY(!ui.screenshot(QStringLiteral("memory_release_after")).isEmpty());
    }

    // An emoji label is laid out as a one-line Text of the same font and text, and draws the text in colour where a
    // Text would (it is a picture: the scene graph then needs no program and glyph texture for coloured text).
    void emojiLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("coloured");
        QTest::newRow("one emoji, small") << QStringLiteral("🧭") << 15 << true;
        QTest::newRow("one emoji, large") << QStringLiteral("🤖") << 30 << true;
        QTest::newRow("two emoji") << QStringLiteral("🎨📝") << 26 << true;
        QTest::newRow("not an emoji") << QStringLiteral("5") << 18 << false;
        QTest::newRow("empty") << QString() << 18 << false;
    }

    void emojiLabel()
    {
        QFETCH(QString, text);
        QFETCH(int, pixelSize);
        QFETCH(bool, coloured);
        const QByteArray scene = QStringLiteral(R"(
import QtQuick
import Talvora.Common
Rectangle {
    color: "white"
    EmojiLabel { objectName: "label"; x: 10; y: 10; text: "%1"; font.family: Theme.emojiFamily; font.pixelSize: %2 }
    Text { objectName: "text"; x: 10; y: 80; text: "%1"; font.family: Theme.emojiFamily; font.pixelSize: %2 }
}
)").arg(text).arg(pixelSize).toUtf8();
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(scene, kCommonBase, {}, QSize(200, 160)), qPrintable(ui.errorString()));
        QQuickItem *label = ui.findItem(QStringLiteral("label"));
        QQuickItem *reference = ui.findItem(QStringLiteral("text"));
        QVERIFY(qAbs(label->implicitWidth() - reference->implicitWidth()) <= 1);
        QVERIFY(qAbs(label->implicitHeight() - reference->implicitHeight()) <= 1);
        ui.settle(100);
        const QImage window = ui.window()->grabWindow();
        // Whether the item's area holds a pixel of some colour (not white, grey or black).
        auto holdsColour = [&window](QQuickItem *item) {
            const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    if (window.pixelColor(x, y).hsvSaturation() > 100)
                        return true;
                }
            }
            return false;
        };
        QCOMPARE(holdsColour(reference), coloured);
        QCOMPARE(holdsColour(label), coloured);
        if (QTest::currentDataTag() == QLatin1String("one emoji, large"))
            QVERIFY(!ui.screenshot(QStringLiteral("emoji_label")).isEmpty());
    }

    // The shared texture for small pictures is the program's small one: a picture up to 256 pixels a side goes into
    // it, a bigger one gets a texture of its own rather than a place in a shared texture kept at its largest.
    void smallPicturesShareASmallTexture()
    {
        limitTextureAtlas();
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData("import QtQuick\nRectangle { color: \"white\" }", kCommonBase), qPrintable(ui.errorString()));
        QQuickWindow *window = ui.window();
        const QList<int> sides{16, 64, 200, 300, 600};
        QList<int> shared; // the sides whose pictures went into the shared texture
        bool started = false; // on the render thread
        std::atomic<bool> done = false;
        const auto connection = connect(window, &QQuickWindow::beforeRendering, window, [&] {
            if (std::exchange(started, true))
                return;
            for (const int side : sides) {
                QImage picture(side, side, QImage::Format_ARGB32_Premultiplied);
                picture.fill(Qt::darkCyan);
                std::unique_ptr<QSGTexture> texture(
                    window->createTextureFromImage(picture, QQuickWindow::TextureCanUseAtlas));
                if (texture && texture->isAtlasTexture())
                    shared << side;
            }
            done = true;
        }, Qt::DirectConnection);
        window->update();
        QTRY_VERIFY(done);
        disconnect(connection);
        QCOMPARE(shared, (QList<int>{16, 64, 200}));
    }

    // screensChanged() lets go once the screens have settled: a second change restarts the wait, and while the
    // screens animate the release waits until they stop.
    void memoryReleaseWaitsForQuiet()
    {
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kReleaseScene, kCommonBase, {}, QSize(420, 420)), qPrintable(ui.errorString()));
        auto *release = ui.root()->property("release").value<QObject *>();
        ui.settle(200);
        auto releases = [release] { return release->property("releases").toInt(); };
        const int start = releases();
        const auto settleDelay = MemoryRelease::settleDelay;

        // Settled: one release, a settle delay after the last change.
        QVERIFY(QMetaObject::invokeMethod(release, "screensChanged"));
        m_clock->advance(settleDelay - 500ms);
        QVERIFY(QMetaObject::invokeMethod(release, "screensChanged"));
        m_clock->advance(settleDelay - 1ms);
        QCOMPARE(releases(), start);
        m_clock->advance(1ms);
        QCOMPARE(releases(), start + 1);
        m_clock->advance(10s);
        QCOMPARE(releases(), start + 1);

        // An animation: no release while it runs, one soon after it stops.
        ui.root()->setProperty("animating", true);
        QVERIFY(QMetaObject::invokeMethod(release, "screensChanged"));
        ui.settle(400);
        m_clock->advance(settleDelay);
        for (int i = 0; i < 6; ++i) {
            ui.settle(400);
            m_clock->advance(MemoryRelease::quietTime);
        }
        QCOMPARE(releases(), start + 1);
        ui.root()->setProperty("animating", false);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                ui.settle(400);
                m_clock->advance(MemoryRelease::quietTime);
                return releases() == start + 2;
            }(),
            5000);

        // A frame now and then (a blinking cursor) is no animation.
        QVERIFY(QMetaObject::invokeMethod(release, "screensChanged"));
        m_clock->advance(settleDelay - 1ms);
        ui.window()->update();
        ui.settle(100);
        QCOMPARE(releases(), start + 2);
        m_clock->advance(1ms);
        QCOMPARE(releases(), start + 3);
    }

    void selectableTile_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QStringList>("looks"); // of: plain, hovered, selected, selected + hovered
        QTest::addColumn<QList<QColor>>("left");  // the colour near each tile's left edge, mid-height
        QTest::addColumn<QList<QColor>>("right"); // near the right edge
        const QColor white(Qt::white);
        const QColor lilac(0x7B, 0x67, 0x82), slate(0x4E, 0x67, 0x8E), blue(0xCB, 0xE2, 0xFF);
        QTest::newRow("desktop") << int(Platform::Windows)
                                 << QStringList{"plain", "hovered", "selected", "selected"}
                                 << QList<QColor>{white, QColor(), lilac, lilac}
                                 << QList<QColor>{white, QColor(), slate, slate};
        QTest::newRow("compact") << int(Platform::Linux) << QStringList{"plain", "plain", "selected", "selected"}
                                 << QList<QColor>{white, white, blue, blue} << QList<QColor>{white, white, blue, blue};
    }

    void selectableTile()
    {
        QFETCH(int, platform);
        QFETCH(QStringList, looks);
        QFETCH(QList<QColor>, left);
        QFETCH(QList<QColor>, right);
        setCurrentPlatform(Platform(platform));
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kTiles, kCommonBase, {}, QSize(920, 140)), qPrintable(ui.errorString()));
        ui.settle(100);
        for (int i = 0; i < 4; ++i) {
            QQuickItem *tile = ui.findItem(QStringLiteral("tile%1").arg(i));
            QCOMPARE(tile->property("look").toString(), looks.at(i));
            if (left.at(i).isValid()) {
                const QColor l = pixelAt(ui, tile, QPointF(12, 40));
                const QColor r = pixelAt(ui, tile, QPointF(tile->width() - 12, 40));
                QVERIFY2(near(l, left.at(i), 10), qPrintable(QString::number(i) + ": " + describe(l)));
                QVERIFY2(near(r, right.at(i), 10), qPrintable(QString::number(i) + ": " + describe(r)));
            }
        }
        // The desktop's hover gradient runs from white at the top to #C7F3F3F3 at the bottom.
        if (Platform(platform) == Platform::Windows) {
            QQuickItem *hovered = ui.findItem(QStringLiteral("tile1"));
            const QColor top = pixelAt(ui, hovered, QPointF(100, 1));
            const QColor bottom = pixelAt(ui, hovered, QPointF(100, hovered->height() - 2));
            QVERIFY2(near(top, Qt::white, 3), qPrintable(describe(top)));
            QVERIFY2(bottom.red() < 250 && bottom.red() > 215, qPrintable(describe(bottom)));
        }
        QVERIFY(!ui.screenshot(QStringLiteral("tiles_") + QLatin1String(QTest::currentDataTag())).isEmpty());
    }

    void labeledFieldRow_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("label");
        QTest::newRow("en") << "en_US" << "defaultTitle";
        QTest::newRow("zh") << "zh_CN" << QString::fromUtf8("标题");
    }

    void labeledFieldRow()
    {
        QFETCH(QString, locale);
        QFETCH(QString, label);
        Translator::instance().setLocale(QLocale(locale));
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kFieldRow, kCommonBase, {}, QSize(400, 160)), qPrintable(ui.errorString()));
        QCOMPARE(ui.findObject(QStringLiteral("labeledFieldRowLabel"))->property("text").toString(), label);
        QQuickItem *row = ui.findItem(QStringLiteral("row"));
        QQuickItem *card = ui.findItem(QStringLiteral("labeledFieldRowCard"));
        QQuickItem *field = ui.findItem(QStringLiteral("rowField"));
        QQuickItem *labelItem = ui.findItem(QStringLiteral("labeledFieldRowLabel"));
        // The label on its own line above a card as wide as the row, holding the field at full width.
        QVERIFY(labelItem->mapToItem(row, QPointF(0, labelItem->height())).y() <= card->y());
        QCOMPARE(card->width(), row->width());
        QCOMPARE(field->width(), card->width());
        QCOMPARE(card->height(), field->height());
        QCOMPARE(card->property("radius").toReal(), 10.0);
        ui.settle(100);
        QVERIFY(!ui.screenshot(QStringLiteral("labeledfieldrow_") + locale).isEmpty());
    }

    // A slide takes `duration`; isOpen changes only when a slide ends; taps land where the child is drawn.
    void slideInPanelSlides()
    {
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kSlidePanel, kCommonBase, {}, QSize(400, 420)), qPrintable(ui.errorString()));
        QObject *panel = ui.findObject(QStringLiteral("panel"));
        QQuickItem *child = ui.findItem(QStringLiteral("panelChild"));
        QQuickItem *area = ui.findItem(QStringLiteral("clipArea"));
        auto drawnTop = [&] { return child->mapToItem(area, QPointF(0, 0)).y(); };
        auto isOpen = [&] { return panel->property("isOpen").toBool(); };
        // Hidden: shifted down by its own height, out of the clipping area; it keeps its place in the layout.
        QCOMPARE(isOpen(), false);
        QCOMPARE(drawnTop(), 300.0);
        QCOMPARE(qobject_cast<QQuickItem *>(panel)->y(), 100.0);
        QCOMPARE(panel->property("directionText").toString(), QStringLiteral("SlideDirection.down"));

        QMetaObject::invokeMethod(panel, "showPanel");
        m_clock->advance(50ms);
        QCOMPARE(isOpen(), false);
        QVERIFY2(qAbs(drawnTop() - 200.0) <= 4, qPrintable(QString::number(drawnTop())));
        // Half-way in: a tap on the drawn part reaches the child, a tap on the layout place above it does not.
        ui.click(area, QPointF(200, 250));
        QTRY_COMPARE(ui.root()->property("taps").toInt(), 1);
        ui.click(area, QPointF(200, 150));
        ui.settle(50);
        QCOMPARE(ui.root()->property("taps").toInt(), 1);

        m_clock->advance(50ms);
        QCOMPARE(isOpen(), true);
        QCOMPARE(drawnTop(), 100.0);
        ui.click(area, QPointF(200, 150));
        QTRY_COMPARE(ui.root()->property("taps").toInt(), 2);
        ui.settle(50);
        QVERIFY(!ui.screenshot(QStringLiteral("slideinpanel_open")).isEmpty());

        QMetaObject::invokeMethod(panel, "hidePanel");
        m_clock->advance(99ms);
        QCOMPARE(isOpen(), true);
        m_clock->advance(1ms);
        QCOMPARE(isOpen(), false);
        QCOMPARE(drawnTop(), 300.0);
        QCOMPARE(m_clock->pendingCount(), 0);
    }

    // Commands given while a slide runs: the table's steps are "show", "hide" or a number of milliseconds to pass.
    void slideInPanelCommandsWhileSliding_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("openAfter");
        QTest::addColumn<int>("finishedAtMs"); // when the last slide ended, counted from the first step
        QTest::newRow("hide while sliding in: finishes opening")
            << QStringList{"show", "40", "hide", "60"} << true << 100;
        QTest::newRow("show while sliding out: finishes closing")
            << QStringList{"show", "100", "hide", "40", "show", "60"} << false << 200;
        QTest::newRow("second show continues the slide")
            << QStringList{"show", "40", "show", "60"} << true << 100;
        QTest::newRow("hide when hidden does nothing") << QStringList{"hide", "100"} << false << 0;
        QTest::newRow("show when open does nothing") << QStringList{"show", "100", "show", "100"} << true << 100;
    }

    void slideInPanelCommandsWhileSliding()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, openAfter);
        QFETCH(int, finishedAtMs);
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kSlidePanel, kCommonBase, {}, QSize(400, 420)), qPrintable(ui.errorString()));
        QObject *panel = ui.findObject(QStringLiteral("panel"));
        int lastChangeMs = 0;
        int nowMs = 0;
        connect(panel, SIGNAL(isOpenChanged()), this, SLOT(noteOpenChanged()));
        m_openChanges.clear();
        for (const QString &step : steps) {
            if (step == QLatin1String("show")) {
                QMetaObject::invokeMethod(panel, "showPanel");
            } else if (step == QLatin1String("hide")) {
                QMetaObject::invokeMethod(panel, "hidePanel");
            } else {
                for (int ms = 0; ms < step.toInt(); ++ms) {
                    m_clock->advance(1ms);
                    ++nowMs;
                    if (!m_openChanges.isEmpty() && m_openChanges.last() < 0) {
                        m_openChanges.last() = nowMs;
                        lastChangeMs = nowMs;
                    }
                }
            }
        }
        QCOMPARE(panel->property("isOpen").toBool(), openAfter);
        QCOMPARE(panel->property("position").toReal(), openAfter ? 1.0 : 0.0);
        QCOMPARE(lastChangeMs, finishedAtMs);
    }

    void noteOpenChanged() { m_openChanges.append(-1); }

    // Tapped at 0 s it runs and rests; a tap at 9 s runs nothing; ready at 10 s; a tap at 12 s runs, and the timer
    // of the 9 s tap makes it ready again at 19 s.
    void cooldownButtonTimers()
    {
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kCooldown, kCommonBase, {}, QSize(240, 120)), qPrintable(ui.errorString()));
        QQuickItem *button = ui.findItem(QStringLiteral("cooldown"));
        QQuickItem *spinner = ui.findItem(QStringLiteral("cooldownButtonSpinner"));
        QQuickItem *label = ui.findItem(QStringLiteral("cooldownButtonLabel"));
        auto runs = [&] { return ui.root()->property("runs").toInt(); };
        auto ready = [&] { return button->property("ready").toBool(); };
        ui.settle(50);
        QVERIFY(!ui.screenshot(QStringLiteral("cooldown_ready")).isEmpty());

        ui.click(button);
        QTRY_COMPARE(runs(), 1);
        QVERIFY(!ready());
        QVERIFY(UiHarness::isShown(spinner));
        QVERIFY(!UiHarness::isShown(label));
        ui.settle(50);
        QVERIFY(!ui.screenshot(QStringLiteral("cooldown_resting")).isEmpty());

        m_clock->advance(9s);
        ui.click(button);
        ui.settle(20);
        QCOMPARE(runs(), 1);
        m_clock->advance(999ms);
        QVERIFY(!ready());
        m_clock->advance(1ms); // 10 s
        QVERIFY(ready());
        QVERIFY(UiHarness::isShown(label));

        m_clock->advance(2s); // 12 s
        ui.click(button);
        QTRY_COMPARE(runs(), 2);
        QVERIFY(!ready());
        m_clock->advance(6999ms);
        QVERIFY(!ready());
        m_clock->advance(1ms); // 19 s: the timer of the tap at 9 s
        QVERIFY(ready());
        m_clock->advance(3s); // 22 s: the timer of the tap at 12 s changes nothing more
        QVERIFY(ready());
        QCOMPARE(runs(), 2);
    }

    // A button removed while it rests: its timer ends without a trace.
    void cooldownButtonRemovedWhileResting()
    {
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kCooldown, kCommonBase, {}, QSize(240, 120)), qPrintable(ui.errorString()));
        ui.click(ui.findItem(QStringLiteral("cooldown")));
        QTRY_COMPARE(ui.root()->property("runs").toInt(), 1);
        QCOMPARE(m_clock->pendingCount(), 1);
        ui.root()->setProperty("shown", false);
        QTRY_VERIFY(!ui.findObject(QStringLiteral("cooldown")));
        QCOMPARE(m_clock->pendingCount(), 0);
        m_clock->advance(10s);
        ui.root()->setProperty("shown", true);
        // Built anew, it starts ready.
        QTRY_VERIFY(ui.findObject(QStringLiteral("cooldown")));
        QVERIFY(ui.findObject(QStringLiteral("cooldown"))->property("ready").toBool());
    }

    // The login picture covers its background, decoded no larger than drawn (to within an eighth of its own size)
    // and never beyond its own size.
    void loginBackgroundDecodesWhatItDraws_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("narrow") << QSize(400, 700);
        QTest::newRow("default") << QSize(1100, 720);
        QTest::newRow("screen") << QSize(1920, 1080);
        QTest::newRow("beyond the picture") << QSize(2600, 1300);
    }

    void loginBackgroundDecodesWhatItDraws()
    {
        QFETCH(QSize, size);
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kLoginBackground, kCommonBase, {}, size), qPrintable(ui.errorString()));
        QQuickItem *picture = ui.findItem(QStringLiteral("loginBackgroundImage"));
        QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(picture->size(), QSizeF(size));

        const QSize own = loginPictureOwnSize();
        const QSize decoded = decodedSize(ui, picture);
        const qreal ratio = ui.window()->effectiveDevicePixelRatio();
        const QSizeF drawn = QSizeF(size) * ratio;
        QVERIFY2(decoded.width() <= own.width() && decoded.height() <= own.height(),
                 qPrintable(QStringLiteral("decoded %1x%2").arg(decoded.width()).arg(decoded.height())));
        if (drawn.width() >= own.width() || drawn.height() >= own.height()) {
            QCOMPARE(decoded, own);
        } else {
            // Covers what is drawn; at most an eighth of the picture's own size more than what covers it.
            QVERIFY2(decoded.width() >= drawn.width() - 1 && decoded.height() >= drawn.height() - 1,
                     qPrintable(QStringLiteral("decoded %1x%2").arg(decoded.width()).arg(decoded.height())));
            const qreal cover = std::max(drawn.width() / own.width(), drawn.height() / own.height());
            QVERIFY2(decoded.width() <= own.width() * (cover + 0.125) + 1,
                     qPrintable(QStringLiteral("decoded %1x%2").arg(decoded.width()).arg(decoded.height())));
        }
    }

    // A background that grows past what was decoded keeps drawing its picture while the larger one is decoded, then
    // shows the larger one; it never goes back to a smaller one.
    void loginBackgroundGrowsWithoutGoingBlank()
    {
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kLoginBackground, kCommonBase, {}, QSize(1100, 720)), qPrintable(ui.errorString()));
        QQuickItem *picture = ui.findItem(QStringLiteral("loginBackgroundImage"));
        QTRY_COMPARE(picture->property("status").toInt(), 1);
        const QSize first = decodedSize(ui, picture);
        const QSize own = loginPictureOwnSize();
        QVERIFY(first.width() < own.width());

        ui.window()->resize(1920, 1080);
        const bool grew = QTest::qWaitFor([&] {
            if (picture->property("status").toInt() != 1 || !UiHarness::isShown(picture))
                return true; // seen blank: ends the wait, fails below
            return decodedSize(ui, picture) == own;
        }, 5000);
        QVERIFY(grew);
        QCOMPARE(picture->property("status").toInt(), 1);
        QVERIFY(UiHarness::isShown(picture));
        QCOMPARE(decodedSize(ui, picture), own);

        ui.window()->resize(800, 600);
        ui.settle(200);
        QCOMPARE(picture->property("status").toInt(), 1);
        QCOMPARE(decodedSize(ui, picture), own);
    }

private:
    std::unique_ptr<UiSession> m_session;
    std::shared_ptr<ManualTimeSource> m_clock;
    Platform m_platform = Platform::Linux;
    QList<int> m_openChanges;
};

QTEST_MAIN(TestSharedViews)
#include "test_sharedviews.moc"
