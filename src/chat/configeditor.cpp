/*
 * Edits the current window's chat configuration from QML and keeps unsaved edits for reopening.
 * ConfigEditor follows a controller and re-emits configChanged when the controller's configuration
 * changes. It reads five editable fields as text and turns the helper array into skill rows with
 * keyword chips. On save it checks the message count, writes the fields into the shared
 * configuration, pushes title, icon and description to the controller, and starts storing the list
 * without waiting. ConfigDrafts, created once by QML, holds a single draft tied to a configuration
 * key and to the history service current when it was kept.
 */
#include "configeditor.h"

#include "i18n/apptranslations.h"
#include "locator.h"

#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcConfigEditor, "talvora.screens.config")

namespace talvora {

namespace {

// The toast of a save whose list could not be stored.
constexpr auto kStoreFailed = "The chat settings could not be stored.";

// Turns a config value into field text: strings as they are, integers in decimal, null as empty,
// and anything else (floats, booleans, arrays) as its JSON text.
QString textOf(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump());
}

// Stores the chat list and says how it went, once it is known.
QCoro::Task<void> storeConfigList(ChatHistoryService *history)
{
    // A missing history service counts as a failed store. The coroutine may finish after save has
    // returned, so the toast can arrive later.
    const bool stored = history ? co_await history->saveConfigList() : false;
    NotificationService *notifications = ServiceLocator::instance().tryFind<NotificationService>();
    if (stored) {
        qCInfo(lcConfigEditor) << "config saved";
        if (notifications)
            notifications->showSuccess(translate(QStringLiteral("Saved")));
        co_return;
    }
    qCInfo(lcConfigEditor) << "config not saved: storing the chat list failed";
    if (notifications)
        notifications->showError(translate(QString::fromLatin1(kStoreFailed)));
}

} // namespace

// --- ConfigEditor -----------------------------------------------------------------------------------------------

const QStringList &ConfigEditor::fieldKeys()
{
    // fieldValue reads only these keys; any other key yields empty text.
    static const QStringList keys{QStringLiteral("emojiIcon"), QStringLiteral("defaultTitle"),
                                  QStringLiteral("describe"), QStringLiteral("prompt"),
                                  QStringLiteral("defaultSendMessageCount")};
    return keys;
}

ConfigEditor::ConfigEditor(QObject *parent)
    : QObject(parent)
{
}

void ConfigEditor::setAiController(BaseAIController *controller)
{
    if (m_aiController == controller)
        return;
    if (m_configConnection)
        disconnect(m_configConnection);
    m_aiController = controller;
    if (controller)
        m_configConnection = connect(controller, &BaseAIController::configChanged, this, &ConfigEditor::configChanged);
    // configChanged fires on every controller switch as well as being forwarded, so bindings on
    // configKey, promptShown, hasSkills and skillRows re-evaluate.
    Q_EMIT aiControllerChanged();
    Q_EMIT configChanged();
}

QString ConfigEditor::configKey() const { return m_aiController ? m_aiController->configUniqueKey() : QString(); }

bool ConfigEditor::chatCompletion() const { return qobject_cast<GPTSingleAIController *>(m_aiController.data()); }

// The prompt is editable only in chat-completion windows whose configuration does not hide the
// first prompt.
bool ConfigEditor::promptShown() const { return chatCompletion() && !m_aiController->config()->hideFirstPrompt; }

bool ConfigEditor::hasSkills() const
{
    if (!m_aiController)
        return false;
    const Json &helper = m_aiController->config()->helper;
    return helper.is_array() && !helper.empty();
}

QVariantList ConfigEditor::skillRows() const
{
    QVariantList rows;
    if (!hasSkills())
        return rows;
    const Json &helper = m_aiController->config()->helper;
    // One row per helper entry, in order, so entries that are not shown keep their place with
    // shown false.
    for (size_t i = 0; i < helper.size(); ++i)
        rows.append(skillRow(helper[i], int(i)));
    return rows;
}

QString ConfigEditor::fieldValue(const QString &key) const
{
    if (!m_aiController || !fieldKeys().contains(key))
        return {};
    // Reads through the configuration's JSON form, so a count of 10 comes back as "10" via textOf.
    const Json map = m_aiController->config()->toJson();
    const auto found = map.find(key.toStdString());
    return found == map.end() ? QString() : textOf(*found);
}

std::optional<qint64> ConfigEditor::parseCount(const QString &text, QString *error)
{
    // After trimming, accepts an optional sign and ASCII digits: " 12 " gives 12, while "1.5" and
    // "" fail the pattern. "99999999999999999999" matches but overflows toLongLong and gets the
    // out-of-range error.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!integer.match(trimmed).hasMatch()) {
        if (error)
            *error = QStringLiteral("FormatException: not an integer: \"%1\"").arg(text);
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok, 10);
    if (!ok) {
        if (error)
            *error = QStringLiteral("FormatException: integer out of range: \"%1\"").arg(text);
        return std::nullopt;
    }
    return value;
}

bool ConfigEditor::save(const QVariantMap &fields)
{
    if (!m_aiController)
        return false;
    AIControllerConfig &config = *m_aiController->config();
    const auto field = [&fields](const char *key) { return fields.value(QString::fromLatin1(key)).toString(); };

    // Only chat-completion windows carry a message count. A bad count ends the save before any
    // field is written, so nothing is half-applied.
    if (chatCompletion()) {
        QString error;
        const std::optional<qint64> count = parseCount(field("defaultSendMessageCount"), &error);
        if (!count) {
            qCInfo(lcConfigEditor).noquote() << error;
            if (auto *notifications = ServiceLocator::instance().tryFind<NotificationService>())
                notifications->showError(translate(QStringLiteral("History Message Count must Integer")));
            return false;
        }
        config.defaultSendMessageCount = *count;
    }
    // Checked before the fields are written. When the prompt is not shown, the stored prompt is
    // kept.
    const bool withPrompt = promptShown();
    config.defaultTitle = field("defaultTitle");
    config.emojiIcon = field("emojiIcon");
    config.describe = field("describe");
    if (withPrompt)
        config.prompt = field("prompt");

    // The shared configuration was changed in place; these setters also update the controller's
    // own title, icon and description.
    m_aiController->setTitle(config.defaultTitle);
    m_aiController->setEmojiIcon(config.emojiIcon);
    m_aiController->setDescribe(config.describe);

    // Not awaited: save returns true once the fields are applied, and the result of storing
    // arrives later as a toast.
    storeConfigList(ServiceLocator::instance().tryFind<ChatHistoryService>());
    return true;
}

QVariantMap ConfigEditor::skillRow(const Json &entry, int index)
{
    QVariantMap row{{QStringLiteral("shown"), false}};
    const auto skip = [index](const QString &why) {
        qCInfo(lcConfigEditor).noquote() << QStringLiteral("skill %1 not shown: %2").arg(index).arg(why);
    };
    if (!entry.is_object()) {
        skip(QStringLiteral("not a map"));
        return row;
    }
    const auto type = entry.find("type");
    // Entries of any type other than "phrase" are hidden without a log line, unlike malformed
    // ones.
    if (type == entry.end() || !type->is_string() || type->get<std::string>() != "phrase")
        return row;
    const auto title = entry.find("title");
    if (title == entry.end() || !title->is_string()) {
        skip(QStringLiteral("no \"title\" text"));
        return row;
    }
    const auto keywords = entry.find("keywords");
    if (keywords == entry.end() || !keywords->is_array()) {
        skip(QStringLiteral("no \"keywords\" list"));
        return row;
    }

    QVariantList chips;
    for (size_t k = 0; k < keywords->size(); ++k) {
        const Json &keyword = (*keywords)[k];
        const auto skipChip = [index, k](const QString &why) {
            qCInfo(lcConfigEditor).noquote() << QStringLiteral("skill %1 keyword %2 not shown: %3").arg(index).arg(k).arg(why);
        };
        if (!keyword.is_object()) {
            skipChip(QStringLiteral("not a map"));
            continue;
        }
        const auto name = keyword.find("keywordName");
        const auto text = keyword.find("keyword");
        const auto icon = keyword.find("icon");
        if (name == keyword.end() || !name->is_string()) {
            skipChip(QStringLiteral("no \"keywordName\" text"));
            continue;
        }
        // keyword and icon are optional but must be text when present. A bad chip is skipped while
        // the rest of the skill is still shown.
        if ((text != keyword.end() && !text->is_string()) || (icon != keyword.end() && !icon->is_string())) {
            skipChip(QStringLiteral("a value that is not text"));
            continue;
        }
        // image depends only on length: an icon of five or more UTF-16 units is flagged as an
        // image, and a two-unit one is not.
        const QString iconText = icon == keyword.end() ? QString() : QString::fromStdString(icon->get<std::string>());
        chips.append(QVariantMap{
            {QStringLiteral("name"), QString::fromStdString(name->get<std::string>())},
            {QStringLiteral("keyword"), text == keyword.end() ? QString() : QString::fromStdString(text->get<std::string>())},
            {QStringLiteral("icon"), iconText},
            {QStringLiteral("image"), iconText.size() >= 5},
        });
    }
    row.insert(QStringLiteral("shown"), true);
    row.insert(QStringLiteral("title"), QString::fromStdString(title->get<std::string>()));
    row.insert(QStringLiteral("chips"), chips);
    return row;
}

// --- ConfigDrafts -----------------------------------------------------------------------------------------------

ConfigDrafts::ConfigDrafts(QObject *parent)
    : QObject(parent)
{
}

// QML singleton factory; the engines are not used and the object is made without a parent.
ConfigDrafts *ConfigDrafts::create(QQmlEngine *, QJSEngine *) { return new ConfigDrafts; }

QVariantMap ConfigDrafts::draftFor(const QString &configKey)
{
    ChatHistoryService *owner = ServiceLocator::instance().tryFind<ChatHistoryService>();
    // Another configuration, or the same key of another user's list.
    if (configKey != m_key || owner != m_owner.data()) {
        m_key = configKey;
        m_owner = owner;
        m_fields.clear();
    }
    return m_fields;
}

void ConfigDrafts::keep(const QString &configKey, const QVariantMap &fields)
{
    // Replaces any draft for another key; only one draft exists at a time.
    m_key = configKey;
    m_owner = ServiceLocator::instance().tryFind<ChatHistoryService>();
    m_fields = fields;
}

void ConfigDrafts::drop(const QString &configKey)
{
    // A key other than the current draft's is ignored.
    if (configKey == m_key)
        m_fields.clear();
}

} // namespace talvora
