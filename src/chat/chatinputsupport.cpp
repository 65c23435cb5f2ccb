/*
 * Backs the chat input box from QML. ChatInputSupport follows the window's controller and
 * republishes whether its configuration has skills. It owns a separate translation controller that
 * sendTranslation feeds, and it grows the skills slot to the largest keyboard inset, reading and
 * writing that height in the user's storage box. TranslationReply copies the last assistant
 * message of a controller's list into its text property on every list change. GradientIcon
 * repaints whenever any of its four properties changes, drawing one icon-font glyph with a
 * left-to-right gradient.
 */
#include "chatinputsupport.h"

#include "i18n/apptranslations.h"
#include "iconfont.h"
#include "locator.h"
#include "storage/storagebox.h"

#include <QFont>
#include <QLinearGradient>
#include <QLoggingCategory>
#include <QPainter>
#include <QPen>

Q_LOGGING_CATEGORY(lcInputSupport, "talvora.inputbox")

namespace talvora {

namespace {

// Yields null when no AppCoreService is registered or it has no user box, so loading falls back to
// the default height and saving writes nothing.
std::shared_ptr<StorageBox> userBox()
{
    const AppCoreService *core = ServiceLocator::instance().tryFind<AppCoreService>();
    return core ? core->userBox() : nullptr;
}

} // namespace

// --- ChatInputSupport -------------------------------------------------------------------------------------------

ChatInputSupport::ChatInputSupport(QObject *parent)
    : QObject(parent)
    , m_translationController(new GPTSingleAIController(translationConfig(), this))
    , m_panelHeight(loadKeyboardHeight())
{
}

ChatInputSupport::~ChatInputSupport() = default;

void ChatInputSupport::setAiController(BaseAIController *controller)
{
    // A repeated set returns early without a signal. The old configChanged connection is dropped
    // first so a previous controller can no longer recompute hasSkills. updateHasSkills runs even
    // for null, so clearing the controller turns hasSkills false.
    if (m_aiController == controller)
        return;
    if (m_configConnection)
        disconnect(m_configConnection);
    m_aiController = controller;
    if (controller)
        m_configConnection =
            connect(controller, &BaseAIController::configChanged, this, &ChatInputSupport::updateHasSkills);
    updateHasSkills();
    Q_EMIT aiControllerChanged();
}

void ChatInputSupport::updateHasSkills()
{
    bool has = false;
    // Skills exist only when helper is a non-empty JSON array; an object, string or empty array
    // counts as none.
    if (m_aiController && m_aiController->config()) {
        const Json &helper = m_aiController->config()->helper;
        has = helper.is_array() && !helper.empty();
    }
    if (has == m_hasSkills)
        return;
    m_hasSkills = has;
    Q_EMIT hasSkillsChanged();
}

QString ChatInputSupport::translationInstruction()
{
    return talvora::translate(QStringLiteral("从现在开始，你是一个翻译机器人，我发的每一段内容，你仅可以返回翻译成英语的内容，开始："));
}

// Builds a new configuration on each call, with fixed sampling (temperature 0.3, up to 2000
// tokens, one completion). The constructor calls it once, so each input box has its own
// translation configuration.
std::shared_ptr<AIControllerConfig> ChatInputSupport::translationConfig()
{
    Json parameters = Json::object();
    parameters["maxToken"] = 2000;
    parameters["temperature"] = 0.3;
    parameters["topP"] = 1.0;
    parameters["presencePenalty"] = 0.0;
    parameters["frequencyPenalty"] = 0.0;
    parameters["n"] = 1;
    AIControllerConfig::Options options;
    options.disableHistory = true;
    return std::make_shared<AIControllerConfig>(1, translationInstruction(), false, std::move(parameters),
                                                std::move(options));
}

qreal ChatInputSupport::loadKeyboardHeight() const
{
    const std::shared_ptr<StorageBox> box = userBox();
    if (!box)
        return kDefaultKeyboardHeight;
    const std::optional<std::string> stored = box->get(kKeyboardHeightKey);
    if (!stored)
        return kDefaultKeyboardHeight;
    // Parsing without exceptions (third argument false) turns malformed text into a discarded
    // value. That value is not a number, so it takes the warning path, as a stored string or
    // object does.
    const Json value = Json::parse(*stored, nullptr, false);
    if (!value.is_number()) {
        qCWarning(lcInputSupport) << "keyboardHeight is not a number; using" << kDefaultKeyboardHeight;
        return kDefaultKeyboardHeight;
    }
    return value.get<double>();
}

void ChatInputSupport::saveKeyboardHeight(qreal height)
{
    const std::shared_ptr<StorageBox> box = userBox();
    if (!box)
        return;
    // Stored as JSON text, e.g. 320.5 becomes "320.5", which loadKeyboardHeight parses back as a
    // number.
    box->put(kKeyboardHeightKey, Json(double(height)).dump());
}

void ChatInputSupport::viewMetricsChanged(qreal inset)
{
    // The slot never shrinks. With a height of 300, an inset of 250 is ignored, 300 is saved again
    // without a signal, and 340 is saved and emits panelHeightChanged.
    if (inset < m_panelHeight)
        return;
    const bool grew = inset > m_panelHeight;
    m_panelHeight = inset;
    saveKeyboardHeight(inset);
    if (grew)
        Q_EMIT panelHeightChanged();
}

QVariantMap ChatInputSupport::insertAt(const QString &text, int base, const QString &inserted)
{
    QString result;
    int cursor = 0;
    // An out-of-range base appends: ("ab", 5, "X") gives "abX" with cursor 3, while ("ab", 1, "X")
    // gives "aXb" with cursor 2.
    if (base < 0 || base > text.size()) {
        result = text + inserted;
        cursor = int(result.size());
    } else {
        result = text.left(base) + inserted + text.mid(base);
        cursor = base + int(inserted.size());
    }
    return {{QStringLiteral("text"), result}, {QStringLiteral("cursor"), cursor}};
}

void ChatInputSupport::cancelGeneration()
{
    // Only a chat-completion controller with a service can cancel; any other controller, or a
    // missing service, does nothing.
    auto *chat = qobject_cast<GPTSingleAIController *>(m_aiController.data());
    if (!chat || !chat->service())
        return;
    chat->service()->cancelRequest();
}

bool ChatInputSupport::sendTranslation(const QString &text)
{
    // The input is set even when too short, so the controller always holds the latest text. An
    // empty or one-unit string returns false without sending.
    m_translationController->setInput(text);
    if (text.size() < 2)
        return false;
    m_translationController->send();
    return true;
}

// --- TranslationReply -------------------------------------------------------------------------------------------

TranslationReply::TranslationReply(QObject *parent)
    : QObject(parent)
{
}

void TranslationReply::setController(BaseAIController *controller)
{
    // The previous list's connection is dropped before the new controller's messageList is
    // followed. update runs at once, so text matches the new controller, or empties for null.
    if (m_controller == controller)
        return;
    if (m_connection)
        disconnect(m_connection);
    m_controller = controller;
    if (controller)
        m_connection = connect(&controller->messageList(), &MessageListModel::changed, this, &TranslationReply::update);
    update();
    Q_EMIT controllerChanged();
}

void TranslationReply::update()
{
    QString reply;
    if (m_controller) {
        const MessageListModel &messages = m_controller->conversation();
        // Text is empty when the list is empty or ends with a non-assistant message, such as the
        // user's just-sent input.
        if (!messages.isEmpty() && messages.last().role() == ChatMessage::kAssistant)
            reply = messages.last().content();
    }
    if (reply == m_text)
        return;
    m_text = reply;
    Q_EMIT textChanged();
}

// --- GradientIcon -----------------------------------------------------------------------------------------------

GradientIcon::GradientIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &GradientIcon::appearanceChanged, this, [this] { update(); });
}

void GradientIcon::setCode(int code)
{
    if (m_code == code)
        return;
    m_code = code;
    Q_EMIT appearanceChanged();
}

void GradientIcon::setSize(qreal size)
{
    if (qFuzzyCompare(m_size, size))
        return;
    m_size = size;
    Q_EMIT appearanceChanged();
}

void GradientIcon::setStartColor(const QColor &color)
{
    if (m_start == color)
        return;
    m_start = color;
    Q_EMIT appearanceChanged();
}

void GradientIcon::setEndColor(const QColor &color)
{
    if (m_end == color)
        return;
    m_end = color;
    Q_EMIT appearanceChanged();
}

void GradientIcon::paint(QPainter *painter)
{
    const IconFont::Glyph *glyph = IconFont::find(uint(m_code));
    if (!glyph)
        return;
    // Fonts are loaded before the family is looked up. The pixel size is clamped to at least 1, so
    // a size of 0.3 rounds to 0 and is drawn at 1px.
    IconFont::loadFonts();
    QFont font(IconFont::familyOf(glyph->variant));
    font.setPixelSize(qMax(1, qRound(m_size)));
    // The gradient spans the whole item width, not the glyph's, so a narrow glyph centred in a
    // wide item shows only the middle colours.
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, m_start);
    gradient.setColorAt(1, m_end);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setFont(font);
    painter->setPen(QPen(QBrush(gradient), 1));
    painter->drawText(QRectF(0, 0, width(), height()), Qt::AlignCenter, QString(QChar(glyph->fontCode)));
}

} // namespace talvora
