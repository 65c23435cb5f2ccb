// The message bubble: its shape (square tail corner, tail, shadow, fills), its place and widths, the error form,
// double taps, and the markdown inside it: hashtags, code blocks, selection and focus, pictures and which addresses
// they may load.
#include "uiharness.h"

#include "bubblepainter.h"
#include "markdownblockmodel.h"
#include "markdownblockrange.h"
#include "support/logcapture.h"
#include "messageimage.h"
#include "platform.h"

#include <QAbstractItemModelTester>
#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QQmlProperty>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

using namespace talvora;
using namespace talvora::uitest;

namespace {

// Two bubbles (the assistant's above, the user's below) on the list's background, with a text field standing in for
// the input box.
const QByteArray kScene = R"(
import QtQuick
import QtQuick.Controls
import Talvora.Chat

Rectangle {
    id: scene
    property string assistantText: "Hello"
    property string userText: "Hi"
    property string assistantState: "sendSucc"
    property string userState: "sendSucc"
    property string errMsg: ""
    property var taps: []
    color: "#EEF0F5"

    TextField { objectName: "input"; x: 4; y: parent.height - 44; width: 200 }

    Column {
        width: parent.width
        y: 10
        spacing: 16
        MessageBubble {
            objectName: "assistantBubble"
            width: parent.width
            isAssistant: true
            content: scene.assistantText
            msgState: scene.assistantState
            errMsg: scene.errMsg
            screenWidth: scene.width
            onDoubleTapText: (assistant, text) => scene.taps = scene.taps.concat([[assistant, text]])
        }
        MessageBubble {
            objectName: "userBubble"
            width: parent.width
            isAssistant: false
            content: scene.userText
            msgState: scene.userState
            errMsg: scene.errMsg
            screenWidth: scene.width
            onDoubleTapText: (assistant, text) => scene.taps = scene.taps.concat([[assistant, text]])
        }
    }
}
)";

// A markdown view fed by a model that the test streams text into, as a chat window's feed does.
const QByteArray kStreamScene = R"(
import QtQuick
import Talvora.Markdown

Rectangle {
    property alias blocks: blocks
    color: "white"
    MarkdownBlockModel { id: blocks }
    MarkdownView {
        objectName: "streamedView"
        x: 12
        y: 12
        width: parent.width - 24
        model: blocks
    }
}
)";

// Long enough to reach the widest bubble at every window width used here (400, 600 and 1000).
const QString kLong = QStringLiteral(
    "A long answer that certainly does not fit on one line of the bubble, so that the bubble takes its greatest "
    "width and its text wraps onto several lines below this one, whatever the width of the window is.");

// Depth-first search of the visual children in pre-order; the item itself is not checked, and
// nullptr means no match.
QQuickItem *childNamed(QQuickItem *item, const QString &name)
{
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = childNamed(child, name))
            return found;
    }
    return nullptr;
}

// Every match in pre-order, including matches nested under another match.
QList<QQuickItem *> childrenNamed(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> found;
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == name)
            found.append(child);
        found.append(childrenNamed(child, name));
    }
    return found;
}

// The text items of a bubble's markdown (TextEdits), in block order.
QList<QQuickItem *> textItems(QQuickItem *item)
{
    QList<QQuickItem *> found;
    for (QQuickItem *child : item->childItems()) {
        // A hidden text item is not returned, but its children are still searched.
        if (child->inherits("QQuickTextEdit") && child->isVisible())
            found.append(child);
        found.append(textItems(child));
    }
    return found;
}

// The "textDocument" property holds a QQuickTextDocument; nullptr when it is missing.
QTextDocument *documentOf(QQuickItem *edit)
{
    auto *document = edit->property("textDocument").value<QQuickTextDocument *>();
    return document ? document->textDocument() : nullptr;
}

// The text as the document holds it after markdown became formatting, so "see #idea now" reads
// "see idea now".
QString plainText(QQuickItem *edit) { return documentOf(edit)->toPlainText(); }

// The colour the text has at `position` of the document.
QColor colorAt(QQuickItem *edit, int position)
{
    QTextCursor cursor(documentOf(edit));
    // A cursor's charFormat is that of the character before it, so the cursor is placed at
    // position + 1 to read the character at `position`.
    cursor.setPosition(position + 1);
    const QTextCharFormat format = cursor.charFormat();
    // When the format sets no foreground, the text takes the item's own colour.
    return format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color()
                                                            : edit->property("color").value<QColor>();
}

// A press at `from`, ten moves with the left button held, a release at `to`.
void drag(QQuickWindow *window, QPoint from, QPoint to)
{
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 10; ++step) {
        // Ten evenly spaced points ending at `to`; from (0, 0) to (100, 0) gives 10, 20, …, 100.
        const QPointF at = from + (to - from) * step / 10;
        // The move carries LeftButton in its held buttons, so handlers see a drag rather than a
        // hover.
        QMouseEvent move(QEvent::MouseMove, at, at, window->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QGuiApplication::sendEvent(window, &move);
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, to);
}

// The item's own rectangle mapped into scene coordinates.
QRectF sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Compares red, green and blue within the tolerance and ignores alpha, for pixels that
// antialiasing may shift slightly.
bool near(const QColor &a, const QColor &b, int tolerance = 4)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

// PNG bytes of a single-colour image, used both as a data: payload and as the picture server's
// answer.
QByteArray pngOf(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A loopback web server that answers every request with one picture and keeps the requests' headers.
class PictureServer : public QObject {
public:
    // Listens on a loopback port the system picks; url() builds addresses with that port.
    explicit PictureServer(QByteArray png)
        : m_png(std::move(png))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Takes every waiting connection, since one signal can stand for several.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Headers may arrive in pieces, so bytes collect until the blank line
                    // "\r\n\r\n" ends them; a request body is not read.
                    m_buffer += socket->readAll();
                    if (!m_buffer.contains("\r\n\r\n"))
                        return;
                    // Keeps the request line and the headers, without the blank line, for the
                    // User-Agent check.
                    requests.append(QString::fromLatin1(m_buffer.left(m_buffer.indexOf("\r\n\r\n"))));
                    m_buffer.clear();
                    // Answers with the stored PNG, its exact length and "Connection: close", then
                    // closes; each socket deletes itself once it is disconnected.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(m_png.size()) + "\r\n\r\n" + m_png);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(path);
    }

    // Counts accepted connections, so a test can show that nothing was fetched.
    int connections = 0;
    QStringList requests;

private:
    QTcpServer m_server;
    QByteArray m_png;
    QByteArray m_buffer;
};

} // namespace

// init() gives each test a new UiSession on the desktop platform; cleanup() ends it, fails on any
// QML warning and sets Linux again.
class TestMessageBubble : public QObject {
    Q_OBJECT

    std::unique_ptr<UiSession> m_session;

    UiHarness &ui() { return m_session->ui; }

    // Loads kScene with the Talvora/Chat base so MessageBubble resolves. `properties` overrides
    // the scene root's properties (assistantText, userState and so on). On failure it prints the
    // error and returns false for QVERIFY to report.
    bool loadScene(QSize size, const QVariantMap &properties = {})
    {
        if (!ui().loadData(kScene, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/")), properties, size)) {
            qWarning() << ui().errorString();
            return false;
        }
        ui().settle(50);
        return true;
    }

    QQuickItem *bubble(bool assistant) const
    {
        // Chooses between the scene's two bubbles by object name.
        return m_session->ui.findItem(assistant ? QStringLiteral("assistantBubble") : QStringLiteral("userBubble"));
    }
    // The coloured body inside a bubble, whose place and width the tests measure.
    QQuickItem *body(bool assistant) const { return childNamed(bubble(assistant), QStringLiteral("bubbleBody")); }

private Q_SLOTS:
    void init()
    {
        setCurrentPlatform(Platform::Windows);
        m_session = std::make_unique<UiSession>();
    }

    void cleanup()
    {
        // Any QML warning collected during the test fails it here.
        TALVORA_VERIFY_NO_QML_WARNINGS(endUiSession(m_session));
        setCurrentPlatform(Platform::Linux);
    }

    // The outline and the drawing of one bubble, without a window.
    void shapeHasItsTailAndSquareCornerOnItsSide_data()
    {
        QTest::addColumn<bool>("isUser");
        // The column is isUser, so the assistant row is false.
        QTest::newRow("assistant") << false;
        QTest::newRow("user") << true;
    }
    void shapeHasItsTailAndSquareCornerOnItsSide()
    {
        QFETCH(bool, isUser);
        const QSizeF size(100, 60);
        const qreal w = size.width(), h = size.height();
        // The outline is in the body's own coordinates, so the assistant's tail lies left of x =
        // 0.
        const QPainterPath path = BubblePainter::outline(size, isUser);
        // Mirror x for the user, so the checks read as for the assistant.
        const auto at = [&](qreal x, qreal y) { return QPointF(isUser ? w - x : x, y); };

        // With at() mirroring x, one set of points checks both sides: the square corner sits next
        // to the tail, the other three corners are round.
        QVERIFY(path.contains(at(1, h - 1)));        // the tail corner is square
        QVERIFY(!path.contains(at(w - 1, h - 1)));   // the other bottom corner is round
        QVERIFY(!path.contains(at(1, 1)));
        QVERIFY(!path.contains(at(w - 1, 1)));
        // Six pixels outside the body, two above its bottom, is inside the tail; eight above is
        // not.
        QVERIFY(path.contains(at(-6, h - 2)));       // inside the tail
        QVERIFY(!path.contains(at(-6, h - 8)));      // above its upper curve
        QVERIFY(!path.contains(at(w + 6, h - 2)));   // no tail on the other side
        const QRectF bounds = path.boundingRect();
        // The tail reaches 12 pixels beyond the body (left -12 for the assistant, right w + 12 for
        // the user), and the top and bottom stay at 0 and h, so nothing rises above or hangs below
        // the body.
        QCOMPARE(isUser ? bounds.right() : -bounds.left(), isUser ? w + 12 : 12.0);
        QCOMPARE(bounds.top(), 0.0);
        QCOMPARE(bounds.bottom(), h);

        // The rendered image has a margin of kOverhang on each side, so outline point (x, y) is
        // pixel (x + o, y + o).
        const QImage image = BubblePainter::render(size, isUser);
        const int o = BubblePainter::kOverhang;
        const auto pixel = [&](qreal x, qreal y) {
            const QPointF p = at(x, y);
            return QColor::fromRgba(image.pixel(int(p.x() + o), int(p.y() + o)));
        };
        // The fill as an ARGB value for each side; the same colours are read from the window in
        // bubblesOnScreen.
        const QColor fill = QColor::fromRgba(isUser ? 0xffe5f0ff : 0xffffffff);
        QCOMPARE(pixel(50, 30), fill);
        // The tail is drawn with the body's fill.
        QCOMPARE(pixel(-6, h - 2), fill);
        // The shadow: a faint dark rim below the bottom edge, strongest next to it, gone a few pixels further.
        const QColor under = pixel(50, h + 0.5);
        // Half a pixel below the bottom, a faint pixel (alpha above 4 and below 0x18) that is pure
        // black.
        QVERIFY2(under.alpha() > 4 && under.alpha() < 0x18, qPrintable(QString::number(under.alpha())));
        QCOMPARE(qGray(under.rgb()), 0);
        // Five pixels below it has faded out entirely, and a pixel further down is fainter than
        // the one next to the edge.
        QCOMPARE(pixel(50, h + 5).alpha(), 0);
        QVERIFY(pixel(50, h + 1.5).alpha() < under.alpha());
    }

    // The bubbles on screen: placed 18 from their own edge, the tail drawn beyond the body (not clipped), for a
    // small bubble and a tall one.
    void bubblesOnScreen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("one line") << QStringLiteral("Hello");
        // Three long paragraphs make a tall bubble, so the tail stays at the bottom and not at a
        // fixed height.
        QTest::newRow("many lines") << (kLong + "\n\n" + kLong + "\n\n" + kLong);
    }
    void bubblesOnScreen()
    {
        QFETCH(QString, text);
        // Both bubbles get the same text, so both sides are checked for the same size.
        QVERIFY(loadScene({1000, 700}, {{"assistantText", text}, {"userText", text}}));
        const QImage grab = ui().window()->grabWindow();
        for (bool assistant : {true, false}) {
            // The body is 18 from the left for the assistant and 18 from the right for the user,
            // at a window width of 1000.
            const QRectF r = sceneRect(body(assistant));
            if (assistant)
                QCOMPARE(r.left(), 18.0);
            else
                QCOMPARE(r.right(), 1000.0 - 18);
            const QColor fill = assistant ? QColor(Qt::white) : QColor(0xe5, 0xf0, 0xff);
            // Six pixels outside the body: two above its bottom lies in the tail, nine above lies
            // above its curve. This finds a tail that was clipped to the body.
            const qreal side = assistant ? r.left() - 6 : r.right() + 6;
            QVERIFY2(near(grab.pixelColor(int(side), int(r.bottom() - 2)), fill),
                     qPrintable(grab.pixelColor(int(side), int(r.bottom() - 2)).name()));
            QVERIFY(!near(grab.pixelColor(int(side), int(r.bottom() - 9)), fill));
            // Square corner on the tail's side, round on the other.
            const qreal tailCorner = assistant ? r.left() + 1 : r.right() - 2;
            const qreal otherCorner = assistant ? r.right() - 2 : r.left() + 1;
            QVERIFY(near(grab.pixelColor(int(tailCorner), int(r.bottom() - 2)), fill));
            QVERIFY(!near(grab.pixelColor(int(otherCorner), int(r.bottom() - 2)), fill));
            // Three pixels below the body's top, in the middle, is already filled.
            QVERIFY(near(grab.pixelColor(int(r.center().x()), int(r.top() + 3)), fill));
        }
    }

    // The bubbles of a window share its nine-part pictures, which go with the window's scene graph: once the scene
    // graph was let go (a hidden window that keeps none) and made anew, the bubbles are drawn as before.
    void bubblesDrawAgainAfterTheSceneGraphWentAndCame()
    {
        // A tall assistant bubble and a short user one, so the shared pictures are drawn at more
        // than one size.
        QVERIFY(loadScene({600, 400}, {{"assistantText", kLong}, {"userText", QStringLiteral("Hi")}}));
        QQuickWindow *window = ui().window();
        const QImage before = window->grabWindow();
        // With both off, hiding the window lets the scene graph and its graphics go, so show()
        // makes them anew.
        window->setPersistentSceneGraph(false);
        window->setPersistentGraphics(false);
        window->hide();
        ui().settle(100);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ui().settle(200);
        const QImage after = window->grabWindow();
        QCOMPARE(after.size(), before.size());
        // The two grabs must match pixel for pixel.
        QVERIFY(after == before);
    }

    void widestBubble_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("screen");
        QTest::addColumn<qreal>("widest");
        // Worked widths: the widest body is 540 on a desktop window of 1000 and 340 on a compact
        // one of 400.
        QTest::newRow("desktop 1000") << int(Platform::Windows) << 1000 << 540.0;
        QTest::newRow("compact 400") << int(Platform::Linux) << 400 << 340.0;
    }
    void widestBubble()
    {
        QFETCH(int, platform);
        QFETCH(int, screen);
        QFETCH(qreal, widest);
        setCurrentPlatform(Platform(platform));
        QVERIFY(loadScene({screen, 700}, {{"assistantText", kLong}, {"userText", QStringLiteral("Hi")}}));
        QCOMPARE(body(true)->width(), widest);
        // A short text makes a narrow bubble, still on its own side.
        QVERIFY(body(false)->width() < 80);
        QVERIFY(body(false)->width() >= 10);
        QCOMPARE(sceneRect(body(false)).right(), screen - 18.0);
    }

    void errorForm_data()
    {
        QTest::addColumn<bool>("assistant");
        QTest::addColumn<QString>("state");
        QTest::newRow("assistant error") << true << "error";
        QTest::newRow("user error") << false << "error";
        QTest::newRow("user sending") << false << "sending";
        QTest::newRow("assistant sendSucc") << true << "sendSucc";
    }
    void errorForm()
    {
        QFETCH(bool, assistant);
        QFETCH(QString, state);
        const bool error = state == QLatin1String("error");
        // Only the chosen bubble gets the state, while both get errMsg, so the form depends on the
        // state and not on the message.
        QVERIFY(loadScene({1000, 700}, {{assistant ? "assistantState" : "userState", state},
                                        {"errMsg", QStringLiteral("Network error, try again")}}));
        QQuickItem *icon = childNamed(bubble(assistant), QStringLiteral("errorIcon"));
        QQuickItem *line = childNamed(bubble(assistant), QStringLiteral("errorLine"));
        // Shown exactly when the state is "error"; "sending" and "sendSucc" show neither the icon
        // nor the line.
        QCOMPARE(UiHarness::isShown(icon), error);
        QCOMPARE(UiHarness::isShown(line), error);
        // The other bubble never shows the error form.
        QVERIFY(!UiHarness::isShown(childNamed(bubble(!assistant), QStringLiteral("errorIcon"))));
        // Without the error form, the assistant's body keeps its place 18 from the left.
        if (!error) {
            QCOMPARE(sceneRect(body(assistant)).left(), assistant ? 18.0 : sceneRect(body(assistant)).left());
            return;
        }
        QCOMPARE(icon->property("status").toInt(), 1); // Image.Ready
        // From here on, the state is "error".
        const QRectF b = sceneRect(body(assistant));
        const QRectF i = sceneRect(icon);
        const QRectF l = sceneRect(line);
        // The icon faces the middle, centred on the bubble's height; the line is under the bubble, inset on the
        // tail's side.
        if (assistant) {
            QCOMPARE(b.left(), 18.0);
            // The assistant's icon lies right of its body, and its line starts inside the body's
            // left edge.
            QVERIFY(i.left() > b.right());
            QVERIFY(l.left() > b.left());
        } else {
            QCOMPARE(b.right(), 1000.0 - 18);
            // The user's icon lies left of its body; the line ends inside the body's right edge by
            // less than 30.
            QVERIFY(i.right() < b.left());
            QVERIFY(l.right() < b.right());
            QVERIFY(l.right() > b.right() - 30);
        }
        // The icon's centre is within one pixel of the body's centre height.
        QVERIFY(qAbs(i.center().y() - b.center().y()) <= 1);
        // The error line starts at or below the body's bottom.
        QVERIFY(l.top() >= b.bottom());
        QCOMPARE(line->property("text").toString(), QStringLiteral("Network error, try again"));
    }

    void doubleTapHandsTheTextOver()
    {
        QVERIFY(loadScene({1000, 700}, {{"assistantText", QStringLiteral("Answer text")},
                                        {"userText", QStringLiteral("Question")}}));
        // The scene root keeps each double tap in its "taps" list as [isAssistant, text].
        QObject *scene = ui().root();
        // A single tap does nothing.
        ui().click(body(true));
        ui().settle(20);
        // A single tap adds nothing to the list.
        QCOMPARE(scene->property("taps").toList().size(), 0);

        for (bool assistant : {true, false}) {
            // Six pixels below the body's top and centred across it, on the first line of text.
            const QPoint at = body(assistant)->mapToScene(QPointF(body(assistant)->width() / 2, 6)).toPoint();
            QTest::mouseDClick(ui().window(), Qt::LeftButton, {}, at);
            ui().settle(20);
        }
        const QVariantList taps = scene->property("taps").toList();
        // One entry for each double tap, in order: the assistant first, each with its own content.
        QCOMPARE(taps.size(), 2);
        QCOMPARE(taps[0].toList(), (QVariantList{true, QStringLiteral("Answer text")}));
        QCOMPARE(taps[1].toList(), (QVariantList{false, QStringLiteral("Question")}));
    }

    void hashtagsShowInTheTagStyle_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("tag");
        // A "#" directly before a word marks a tag and is not shown; the word takes the tag
        // colour.
        QTest::newRow("followed by a blank") << "see #idea now" << "see idea now" << "idea";
        QTest::newRow("at the end") << "the end #tag" << "the end tag" << "tag";
        // Only the last "#" starts a tag here: "a#b#c" shows "a#bc", with only "c" coloured.
        QTest::newRow("a#b#c") << "a#b#c" << "a#bc" << "c";
        // The first "#" of "##" stays as text, and "y" is the tag.
        QTest::newRow("# after #") << "x ##y" << "x #y" << "y";
    }
    void hashtagsShowInTheTagStyle()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        QFETCH(QString, tag);
        QVERIFY(loadScene({1000, 700}, {{"assistantText", markdown}}));
        const QList<QQuickItem *> texts = textItems(bubble(true));
        // Plain text of this kind lays out as one text item.
        QCOMPARE(texts.size(), 1);
        QCOMPARE(plainText(texts[0]), shown);
        // lastIndexOf finds the tag; in "a#bc" the tag "c" is at index 3.
        const int at = int(shown.lastIndexOf(tag));
        for (int i = 0; i < shown.size(); ++i) {
            const bool inTag = i >= at && i < at + tag.size();
            // Each character is checked: the tag colour inside the tag, the body colour everywhere
            // else.
            QCOMPARE(colorAt(texts[0], i), inTag ? QColor(0x21, 0x21, 0x21) : QColor(0x26, 0x26, 0x26));
        }
    }

    // Code blocks: highlighted in the light theme when the language is known, plain text for no language or an
    // unknown one, always showing the code.
    void codeBlocks_data()
    {
        QTest::addColumn<QString>("fence");
        QTest::addColumn<bool>("coloured");
        QTest::newRow("no language") << "" << false;
        // A language name the highlighter does not know is shown like a block with no language.
        QTest::newRow("unknown language") << "nosuchlanguage" << false;
        QTest::newRow("cpp") << "cpp" << true;
    }
    void codeBlocks()
    {
        QFETCH(QString, fence);
        QFETCH(bool, coloured);
        // A keyword, a string literal and a trailing comment, so colouring has several kinds of
        // token to tell apart.
        const QString code = QStringLiteral("int main() { return \"x\" == 0; } // done");
        // The word after the opening fence names the language; an empty one means no language.
        QVERIFY(loadScene({1000, 700}, {{"assistantText", "Code:\n\n```" + fence + "\n" + code + "\n```\n"}}));
        QQuickItem *codeText = childNamed(bubble(true), QStringLiteral("codeText"));
        QVERIFY(codeText);
        QCOMPARE(plainText(codeText), code);
        // Code is 14 px with a letter spacing of -0.3.
        QCOMPARE(codeText->property("font").value<QFont>().pixelSize(), 14);
        QVERIFY(qAbs(codeText->property("font").value<QFont>().letterSpacing() + 0.3) < 0.01);
        QObject *view = childNamed(bubble(true), QStringLiteral("markdownView"));
        auto *model = view->property("blockModel").value<QObject *>();
        // Two blocks, the "Code:" paragraph and the code at row 1; it waits up to 10 s for row 1's
        // highlighted role to turn true, in every row, before any colour is read.
        QTRY_VERIFY_WITH_TIMEOUT(
            model->property("count").toInt() == 2
                && QQmlProperty::read(model, "count").isValid()
                && static_cast<QAbstractItemModel *>(model)
                       ->data(static_cast<QAbstractItemModel *>(model)->index(1, 0),
                              Qt::UserRole + 7 /* highlighted */).toBool(),
            10000);
        ui().settle(20);
        // The first character of "return" is where the keyword colour is read.
        const int keyword = int(code.indexOf(QLatin1String("return")));
        const QColor shown = colorAt(codeText, keyword);
        if (coloured) {
            // The colours of a keyword and of a string in the light theme, given as ARGB values.
            QCOMPARE(shown, QColor(0xFF0000FA));
            QCOMPARE(colorAt(codeText, int(code.indexOf(u'"'))), QColor(0xFF8B1C1C));
        } else {
            // Uncoloured code takes the body text colour.
            QCOMPARE(shown, QColor(0x26, 0x26, 0x26));
        }
    }

    // Streamed into a view piece by piece, the blocks stand one below the other after every frame, whatever kind a
    // block turns into as its text grows (a paragraph becoming a heading under "===", a "#" line, a table, a list).
    // The first rows of a model, following it: rows that come or go inside the range, rows pushed out past its limit
    // or pulled into it, a limit raised or lowered. Steps: "insert AT ROWS...", "remove AT COUNT", "limit N",
    // "reset ROWS...".
    void blockRangeFollowsItsSource_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");
        const QStringList five{"a", "b", "c", "d", "e"};
        // A limit of -1 shows every row, so inserts and removals anywhere carry through.
        QTest::newRow("no limit") << five << -1 << QStringList{"insert 5 f g", "remove 0 1"}
                                  << QStringList{"b", "c", "d", "e", "f", "g"};
        QTest::newRow("rows past the limit") << five << 3 << QStringList{"insert 5 f"} << QStringList{"a", "b", "c"};
        // Worked case: a b c d e with a limit of 3, and x y inserted at row 1, makes a x y b c d
        // e, of which the range shows a x y.
        QTest::newRow("a row inside pushes the last out") << five << 3 << QStringList{"insert 1 x y"}
                                                          << QStringList{"a", "x", "y"};
        // With only two rows and a limit of 4, both inserted rows fit: a x y b.
        QTest::newRow("a row inside a range not yet full") << QStringList{"a", "b"} << 4 << QStringList{"insert 1 x y"}
                                                           << QStringList{"a", "x", "y", "b"};
        // Removing b pulls d into the three rows: a c d.
        QTest::newRow("a row gone pulls the next in") << five << 3 << QStringList{"remove 1 1"}
                                                      << QStringList{"a", "c", "d"};
        // Rows removed beyond the limit leave the range unchanged.
        QTest::newRow("rows gone past the limit") << five << 3 << QStringList{"remove 3 2"} << QStringList{"a", "b", "c"};
        QTest::newRow("limit lowered, raised, lifted") << five << -1 << QStringList{"limit 2", "limit 4", "limit -1"}
                                                       << five;
        QTest::newRow("limit lowered") << five << -1 << QStringList{"limit 1"} << QStringList{"a"};
        // A reset to one row under a limit of 2 shows just that row.
        QTest::newRow("source reset") << five << 2 << QStringList{"reset p"} << QStringList{"p"};
    }

    void blockRangeFollowsItsSource()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, limit);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        QStringListModel source(rows);
        MarkdownBlockRange range;
        range.setSource(&source);
        range.setLimit(limit);
        // Checks that every change signal describes the rows as they are.
        QAbstractItemModelTester tester(&range, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto rangeRows = [&] {
            QStringList texts;
            for (int row = 0; row < range.rowCount(); ++row)
                texts << range.index(row).data(Qt::DisplayRole).toString();
            return texts;
        };
        // What the range should hold: the source's first limit() rows, or all of them when the
        // limit is negative.
        const auto sourceHead = [&] {
            const QStringList all = source.stringList();
            return range.limit() < 0 ? all : all.mid(0, range.limit());
        };
        for (const QString &step : steps) {
            QStringList words = step.split(QLatin1Char(' '));
            const QString verb = words.takeFirst();
            // Empty rows are inserted first and filled by setData, so the range sees an insert
            // followed by a data change.
            if (verb == QLatin1String("insert")) {
                const int at = words.takeFirst().toInt();
                source.insertRows(at, int(words.size()));
                for (int i = 0; i < words.size(); ++i)
                    source.setData(source.index(at + i), words[i]);
            } else if (verb == QLatin1String("remove")) {
                source.removeRows(words[0].toInt(), words[1].toInt());
            } else if (verb == QLatin1String("limit")) {
                range.setLimit(words[0].toInt());
            } else if (verb == QLatin1String("reset")) {
                source.setStringList(words);
            }
            // Compared after every step, so a change that is wrong only for a moment is caught.
            QCOMPARE(rangeRows(), sourceHead());
        }
        QCOMPARE(rangeRows(), shown);

        // A source that goes leaves an empty range.
        {
            // This source is destroyed at the end of the block, while the range still points at
            // it.
            QStringListModel gone(rows);
            range.setSource(&gone);
        }
        // QTRY lets the range empty itself once events have run.
        QTRY_COMPARE(range.rowCount(), 0);
    }

    void streamedBlocksNeverOverlap()
    {
        // The Talvora/Markdown base lets the scene use MarkdownView.
        QVERIFY2(ui().loadData(kStreamScene, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Markdown/")), {}, {420, 900}),
                 qPrintable(ui().errorString()));
        // The model comes through the root's "blocks" alias.
        auto *model = qobject_cast<MarkdownBlockModel *>(ui().root()->property("blocks").value<QObject *>());
        QVERIFY(model);
        QQuickItem *view = ui().findItem(QStringLiteral("streamedView"));
        QVERIFY(view);
        // Setext underlines ("===" and "---") turn the line above them into a heading only when
        // they arrive, so a block changes its kind mid-stream; a list, a table and fenced code
        // follow.
        const QString answer = QStringLiteral(
            "# Plan\nFirst words of a paragraph that wraps over the narrow view's width more than once.\n\n"
            "Setext title\n===\nA paragraph right under it.\n\n## Steps\n1. one\n2. two\n\n"
            "| Step | Time |\n|---|---|\n| build | 2 min |\n\n### Code\n```cpp\nint a = 1;\n```\nLast paragraph.\n"
            "Under\n---\ndone");
        // Returns an empty string when the layout is sound, and otherwise a message for the first
        // fault found.
        const auto overlap = [&]() -> QString {
            QList<QQuickItem *> blocks;
            for (QQuickItem *child : view->childItems()) {
                for (QQuickItem *block : child->childItems()) {
                    // Blocks are the view's grandchildren; repeaters and hidden items are left
                    // out.
                    if (block->inherits("QQuickRepeater") || !block->isVisible())
                        continue;
                    blocks.append(block);
                }
            }
            std::sort(blocks.begin(), blocks.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
            for (qsizetype i = 0; i < blocks.size(); ++i) {
                QQuickItem *content = blocks[i]->property("content").value<QQuickItem *>();
                // A block must be at least as high as its content, within half a pixel.
                if (content && blocks[i]->height() + 0.5 < content->height())
                    return QStringLiteral("block %1 is %2 high, its content %3").arg(i).arg(blocks[i]->height())
                        .arg(content->height());
                // Sorted by y, each block must start no higher than the bottom of the one before.
                if (i > 0 && blocks[i]->y() + 0.5 < blocks[i - 1]->y() + blocks[i - 1]->height())
                    return QStringLiteral("block %1 at y %2 overlaps block %3 ending at %4").arg(i)
                        .arg(blocks[i]->y()).arg(i - 1).arg(blocks[i - 1]->y() + blocks[i - 1]->height());
            }
            // Within a block, a text item is as high as its laid-out text.
            for (QQuickItem *text : textItems(view)) {
                const qreal laidOut = documentOf(text)->documentLayout()->documentSize().height();
                // A text item must be as high as its laid-out document, within half a pixel.
                if (text->height() + 0.5 < laidOut)
                    return QStringLiteral("a text item is %1 high, its text %2").arg(text->height()).arg(laidOut);
            }
            return QString();
        };
        // Counts swapped frames, so each check runs after a frame was drawn.
        QSignalSpy frames(ui().window(), &QQuickWindow::frameSwapped);
        for (qsizetype at = 0, step = 0; at < answer.size(); ++step) {
            // Piece lengths run 1, 8, 6, 4, 2, 9, 7, 5, 3 and then repeat, so pieces end at many
            // different places in the markdown.
            const qsizetype length = 1 + (step * 7) % 9;
            model->append(QStringView(answer).mid(at, length));
            at += length;
            // append() only collects the text; flush() passes it on to the blocks.
            model->flush();
            frames.clear();
            ui().window()->update();
            // The spy is cleared and a frame forced, so the wait is for a frame drawn after this
            // piece.
            QVERIFY(frames.wait(2000));
            const QString fault = overlap();
            QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("after %1 characters: %2").arg(at).arg(fault)));
        }
        // At the end the answer has made more than eight blocks.
        QVERIFY(model->count() > 8);
        ui().settle(50);
        QVERIFY(!ui().screenshot(QStringLiteral("markdownview-streamed")).isEmpty());
    }

    // A table wider than the bubble keeps its words whole and scrolls sideways (its scroll bar, a horizontal wheel);
    // a table that fits does not scroll and has no scroll bar.
    void wideTablesScrollSideways()
    {
        // The compact layout at 420 px wide leaves too little room for the first table.
        setCurrentPlatform(Platform::Linux);
        // Five long header words make the first table wider than the bubble; the second, two short
        // columns, fits.
        const QString wide = QStringLiteral(
            "| Configuration | Environment | Description | Recommendation | Compatibility |\n|---|---|---|---|---|\n"
            "| a | b | c | d | e |\n\n| Key | Value |\n|---|---|\n| x | 1 |");
        QVERIFY(loadScene({420, 700}, {{"assistantText", wide}}));
        const QList<QQuickItem *> scrollers = childrenNamed(bubble(true), QStringLiteral("markdownTextScroller"));
        // One scroller for each table, in document order.
        QCOMPARE(scrollers.size(), 2);
        QQuickItem *table = scrollers[0];
        QVERIFY(table->property("interactive").toBool());
        // The wide table's content is more than 50 wider than the scroller; it clips and takes
        // drags.
        QVERIFY(table->property("contentWidth").toReal() > table->width() + 50);
        QVERIFY(table->clip());
        QVERIFY(!scrollers[1]->property("interactive").toBool());
        // A table that fits does not scroll, and its content is exactly its width.
        QCOMPARE(scrollers[1]->property("contentWidth").toReal(), scrollers[1]->width());

        // Every header word on one line.
        QQuickItem *text = textItems(table).value(0);
        QVERIFY(text);
        // The header word leads to the table that holds it.
        QTextCursor head = documentOf(text)->find(QStringLiteral("Recommendation"));
        QVERIFY(!head.isNull());
        QTextTable *cells = head.currentTable();
        QVERIFY(cells);
        for (int column = 0; column < cells->columns(); ++column) {
            const QTextBlock block = cells->cellAt(0, column).firstCursorPosition().block();
            // Each header cell lays out on one line, so no word was broken to make the table fit.
            QCOMPARE(block.layout()->lineCount(), 1);
        }

        // Its scroll bar, below its last row, drags it sideways; a horizontal wheel turn brings it back.
        const QList<QQuickItem *> bars = childrenNamed(bubble(true), QStringLiteral("markdownTableScrollBar"));
        // Only the wide table gets a scroll bar.
        QCOMPARE(bars.size(), 1);
        QQuickItem *bar = bars[0];
        QVERIFY(UiHarness::isShown(bar));
        // The bar starts at or below the bottom of the table's text.
        QVERIFY(sceneRect(bar).top() >= sceneRect(text).bottom() - 0.5);
        const QPoint from = bar->mapToScene(QPointF(8, bar->height() / 2)).toPoint();
        // Drags from eight pixels into the bar to 60 % of its width, along its middle.
        const QPoint to = bar->mapToScene(QPointF(bar->width() * 0.6, bar->height() / 2)).toPoint();
        drag(ui().window(), from, to);
        QTRY_VERIFY(table->property("contentX").toReal() > 50);
        ui().settle(100);
        QVERIFY(!ui().screenshot(QStringLiteral("messagebubble-wide-table")).isEmpty());

        const qreal dragged = table->property("contentX").toReal();
        const QPointF centre = table->mapToScene(QPointF(table->width() / 2, table->height() / 2));
        // An angle delta of (120, 0) is one wheel notch sideways with no pixel delta; it must
        // bring contentX back by more than 10.
        QWheelEvent wheel(centre, ui().window()->mapToGlobal(centre), QPoint(), QPoint(120, 0), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(ui().window(), &wheel);
        QTRY_VERIFY(table->property("contentX").toReal() < dragged - 10);
    }

    // Code is drawn in the program's own Roboto Mono, whose licence goes with it.
    void codeUsesTheBundledMonoFont()
    {
        QVERIFY(loadScene({1000, 700}, {{"assistantText", QStringLiteral("```\nint a = 1;\n```")}}));
        QQuickItem *codeText = childNamed(bubble(true), QStringLiteral("codeText"));
        QVERIFY(codeText);
        const QFont font = codeText->property("font").value<QFont>();
        // The family asked for is the bundled font's.
        QCOMPARE(font.family(), QStringLiteral("Roboto Mono"));
        // Drawn by that font, not a fallback ("Roboto Mono [foundry]" where the system has one too).
        const QString drawnBy = QFontInfo(font).family();
        // QFontInfo names the font actually used, so a fallback fails this check.
        QVERIFY2(drawnBy.startsWith(QLatin1String("Roboto Mono")), qPrintable(drawnBy));
        // The font's licence text is packed with the program's resources.
        QFile licence(QStringLiteral(":/assets/fonts/RobotoMono-OFL.txt"));
        QVERIFY(licence.open(QIODevice::ReadOnly));
        QVERIFY(licence.readAll().contains("SIL Open Font License"));
    }

    // Selecting text takes the focus to the bubble's view and logs the selection; clearing it logs that and leaves
    // the focus there.
    void selectionTakesTheFocus()
    {
        // Collects log messages while the test runs, for the checks below.
        test::LogCapture log;
        QVERIFY(loadScene({1000, 700}, {{"assistantText", QStringLiteral("Select these words please")}}));
        auto *input = ui().findItem(QStringLiteral("input"));
        // The input field has the focus first, so its move to the bubble can be seen.
        input->forceActiveFocus();
        QVERIFY(input->hasActiveFocus());

        QQuickItem *text = textItems(bubble(true)).value(0);
        QVERIFY(text);
        // Drags across the middle of the text, from one pixel in on the left to one pixel in on
        // the right.
        const QPoint from = text->mapToScene(QPointF(1, text->height() / 2)).toPoint();
        const QPoint to = text->mapToScene(QPointF(text->width() - 1, text->height() / 2)).toPoint();
        drag(ui().window(), from, to);
        ui().settle(20);

        QCOMPARE(text->property("selectedText").toString(), QStringLiteral("Select these words please"));
        QQuickItem *focusNode = childNamed(bubble(true), QStringLiteral("selectionFocusNode"));
        // The bubble's selection focus node has the focus, and the input field has lost it.
        QVERIFY(focusNode->hasActiveFocus());
        QVERIFY(!input->hasActiveFocus());
        QVERIFY(log.contains(QStringLiteral("onSelectionChanged Select these words please")));

        // Clearing the selection through the text item's own method.
        QMetaObject::invokeMethod(text, "deselect");
        ui().settle(20);
        // The message logged when nothing is selected; the focus stays on the bubble.
        QVERIFY(log.contains(QStringLiteral("没选中内容,不设置焦点")));
        QVERIFY(focusNode->hasActiveFocus());
        QVERIFY(!input->hasActiveFocus());
    }

    // Pictures: http(s) with the browser User-Agent, data: pictures of an image type; nothing else is read.
    void pictures_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("shown");
        // The same green picture is sent as base64, as percent-encoding and under a non-image
        // type.
        const QByteArray png = pngOf({40, 30}, QColor(0x20, 0xa0, 0x40));
        // The rows "http" and "file" are turned by pictures() into the picture server's address
        // and a local file's URL.
        QTest::newRow("http") << "http" << true;
        QTest::newRow("data image/png base64") << "data:image/png;base64," + QString::fromLatin1(png.toBase64()) << true;
        QTest::newRow("data image/png percent-encoded")
            << "data:image/png," + QString::fromLatin1(png.toPercentEncoding()) << true;
        // Refused even though its bytes are a PNG, because the type is not an image.
        QTest::newRow("data text/plain") << "data:text/plain;base64," + QString::fromLatin1(png.toBase64()) << false;
        QTest::newRow("file") << "file" << false;
        // Addresses into the program's own resources, and relative paths, are refused.
        QTest::newRow("qrc") << "qrc:/assets/images/ic_msg_err_state.png" << false;
        QTest::newRow("resource") << "resource://assets/images/ic_msg_err_state.png" << false;
        QTest::newRow("relative path") << "pic.png" << false;
    }
    void pictures()
    {
        QFETCH(QString, address);
        QFETCH(bool, shown);
        const QColor green(0x20, 0xa0, 0x40);
        // A server runs for every row, so rows that are not http can show that no connection was
        // made.
        PictureServer server(pngOf({40, 30}, green));
        QTemporaryDir dir;
        if (address == QLatin1String("http")) {
            address = server.url(QStringLiteral("pic.png"));
        } else if (address == QLatin1String("file")) {
            const QString path = dir.filePath(QStringLiteral("local.png"));
            // The file is written so that a refusal cannot come from a missing file.
            QImage(40, 30, QImage::Format_RGB32).save(path);
            address = QUrl::fromLocalFile(path).toString();
        }
        // The picture sits between two paragraphs, so it is a block of its own.
        QVERIFY(loadScene({1000, 700}, {{"assistantText", "Picture:\n\n![a picture](" + address + ")\n\nAfter."}}));
        QQuickItem *picture = childNamed(bubble(true), QStringLiteral("messageImage"));
        QVERIFY(picture);
        if (shown) {
            QTRY_COMPARE(picture->property("status").toInt(), int(MessageImage::Ready));
            ui().settle(50);
            // A loaded picture shows at its own 40 by 30 size.
            QCOMPARE(picture->width(), 40.0);
            QCOMPARE(picture->height(), 30.0);
            const QImage grab = ui().window()->grabWindow();
            // The green centre shows the picture was drawn, not only loaded.
            QVERIFY(near(grab.pixelColor(sceneRect(picture).center().toPoint()), green));
        } else {
            ui().settle(100);
            // A refused picture never becomes Ready and takes no room.
            QVERIFY(picture->property("status").toInt() != int(MessageImage::Ready));
            QCOMPARE(picture->width(), 0.0);
            QCOMPARE(picture->height(), 0.0);
        }
        // The data: and file addresses do not start with "http", so they take the other branch.
        if (address.startsWith(QLatin1String("http"))) {
            // Exactly one request, whose first line asks for /pic.png.
            QCOMPARE(server.requests.size(), 1);
            const QStringList headers = server.requests[0].split(QStringLiteral("\r\n"));
            QVERIFY(headers[0].startsWith(QLatin1String("GET /pic.png ")));
            // The User-Agent header must be exactly MessageImage::kUserAgent.
            QVERIFY2(headers.contains(QStringLiteral("User-Agent: ") + QLatin1String(MessageImage::kUserAgent)),
                     qPrintable(server.requests[0]));
        } else {
            // Every other address must not have reached the server.
            QCOMPARE(server.connections, 0);
        }
    }

    // Screens to look at: code, a table, a picture, both sides and the error form, desktop and compact.
    void screenshots_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("screen");
        QTest::newRow("desktop") << int(Platform::Windows) << 1000;
        // Linux at 420 px is the compact layout.
        QTest::newRow("compact") << int(Platform::Linux) << 420;
    }
    void screenshots()
    {
        QFETCH(int, platform);
        QFETCH(int, screen);
        setCurrentPlatform(Platform(platform));
        const QByteArray png = pngOf({160, 90}, QColor(0x44, 0x88, 0xcc));
        // Inline code, a hashtag, a link with a title, C++ code, a table with three alignments,
        // nested lists, a quote, a rule and a data: picture, in one answer.
        const QString answer = QStringLiteral(
            "## Sorting in C++\n\nUse `std::sort` with a #comparator, see the [reference](https://en.example/sort "
            "\"Sort\").\n\n```cpp\n#include <algorithm>\n// sort descending\nint main() {\n    std::vector<int> v{3, 1, "
            "2};\n    std::sort(v.begin(), v.end(), std::greater<>());\n    return 0;\n}\n```\n\n| Name | Cost | Note "
            "|\n|:--|--:|:-:|\n| sort | n log n | **fast** |\n| stable_sort | n log n | keeps order |\n\n"
            "- first point\n- second point\n  1. nested\n\n> A quoted remark.\n\n---\n\n![chart](data:image/png;base64,")
            + QString::fromLatin1(png.toBase64()) + QStringLiteral(")\n\nDone.");
        QVERIFY(loadScene({screen, 1100}, {{"assistantText", answer},
                                           {"userText", QStringLiteral("How do I sort a vector?")}}));
        // A fixed 300 ms wait and a settle before the screenshot.
        QTest::qWait(300);
        ui().settle(100);
        // The file name carries the data tag, "desktop" or "compact".
        QVERIFY(!ui().screenshot(QStringLiteral("messagebubble-%1").arg(QTest::currentDataTag())).isEmpty());

        // The second shot shows both bubbles in the error form with the same message.
        ui().root()->setProperty("assistantText", QStringLiteral("The request failed."));
        ui().root()->setProperty("assistantState", QStringLiteral("error"));
        ui().root()->setProperty("userState", QStringLiteral("error"));
        ui().root()->setProperty("errMsg", QStringLiteral("Network error, please try again"));
        ui().settle(100);
        QVERIFY(!ui().screenshot(QStringLiteral("messagebubble-error-%1").arg(QTest::currentDataTag())).isEmpty());
    }
};

// Builds the application and runs each test slot with init before it and cleanup after it.
QTEST_MAIN(TestMessageBubble)
#include "test_messagebubble.moc"
