#include "chat/conversationstore.h"

#include "i18n/apptranslations.h"
#include "locator.h"
#include "notificationservice.h"
#include "storage/storagebox.h"
#include "time/timesource.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace talvora {

Q_LOGGING_CATEGORY(lcConversationStore, "talvora.chat.store")

namespace {

    using Json = nlohmann::ordered_json;
    using storage::SharedText;

    const char *const kConfigUniqueKey = "configUniqueKey";
    const char *const kHistoryMessage = "historyMessage";
    const char *const kMessage = "message";

    SharedText sharedText(const char *text)
    {
        return std::make_shared<const std::string>(text);
    }

    bool isMessage(const Json &json)
    {
        if (!json.is_object())
            return false;
        for (const auto &value : json) {
            if (!value.is_string())
                return false;
        }
        return true;
    }

    bool isConversation(const Json &json)
    {
        if (!json.is_array())
            return false;
        for (const auto &message : json) {
            if (!isMessage(message))
                return false;
        }
        return true;
    }

    bool isConversationList(const Json &json)
    {
        if (!json.is_array())
            return false;
        for (const auto &conversation : json) {
            if (!isConversation(conversation))
                return false;
        }
        return true;
    }

    // Why an element of the stored array is not a usable entry; empty when it is one.
    QString entryProblem(const Json &element)
    {
        if (!element.is_object())
            return QStringLiteral("an entry is a %1, not a map").arg(QLatin1String(element.type_name()));
        auto key = element.find(kConfigUniqueKey);
        if (key == element.end() || !key->is_string())
            return QStringLiteral("an entry has no text \"configUniqueKey\"");
        auto message = element.find(kMessage);
        if (message != element.end() && !isConversation(*message))
            return QStringLiteral("the \"message\" of an entry is not a list of chat messages of texts");
        auto history = element.find(kHistoryMessage);
        if (history != element.end() && !isConversationList(*history))
            return QStringLiteral(
                "the \"historyMessage\" of an entry is not a list of lists of chat messages of texts");
        return {};
    }

    QString timestamp()
    {
        const auto millis
            = std::chrono::duration_cast<std::chrono::milliseconds>(timeSource().now().time_since_epoch()).count();
        return QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    }

} // namespace

ConversationStore::ConversationStore(StorageBox &box)
    : m_box(box)
{
}

ConversationStore &ConversationStore::of(StorageBox &box)
{
    return box.companion<ConversationStore>();
}

void ConversationStore::load()
{
    ensureCurrent();
}

int ConversationStore::entryCount()
{
    ensureCurrent();
    return int(m_entries.size());
}

void ConversationStore::ensureCurrent()
{
    if (!m_loaded || m_box.revision(kKey) != m_revision)
        readStored();
}

void ConversationStore::readStored()
{
    m_entries.clear();
    m_splitAt = std::string::npos;
    m_unreadableKey.clear();
    m_loaded = true;
    m_revision = m_box.revision(kKey);
    const SharedText stored = m_box.value(kKey);
    if (!stored)
        return;

    const Json value = Json::parse(*stored, nullptr, false);
    if (value.is_discarded()) {
        keepUnreadable(*stored, QStringLiteral("it is not JSON"));
        return;
    }
    if (!value.is_array()) {
        keepUnreadable(*stored, QStringLiteral("it is a %1, not a list").arg(QLatin1String(value.type_name())));
        return;
    }

    int dropped = 0;
    QString firstProblem;
    m_entries.reserve(value.size());
    for (const auto &element : value) {
        const QString problem = entryProblem(element);
        if (!problem.isEmpty()) {
            if (dropped++ == 0)
                firstProblem = problem;
            continue;
        }
        // The entry's text as dump() writes it, noting where its two lists lie.
        Entry entry;
        entry.key = element.at(kConfigUniqueKey).get<std::string>();
        std::string text = "{";
        for (auto it = element.begin(); it != element.end(); ++it) {
            if (it != element.begin())
                text += ',';
            text += Json(it.key()).dump();
            text += ':';
            const size_t begin = text.size();
            text += it.value().dump();
            if (it.key() == kMessage)
                entry.message = Span{begin, text.size()};
            else if (it.key() == kHistoryMessage)
                entry.historyMessage = Span{begin, text.size()};
        }
        text += '}';
        entry.text = std::make_shared<const std::string>(std::move(text));
        m_entries.push_back(std::move(entry));
    }
    if (dropped > 0) {
        keepUnreadable(*stored,
            QStringLiteral("%1 of its %2 entries cannot be read (%3)")
                .arg(dropped)
                .arg(value.size())
                .arg(firstProblem));
    }
}

void ConversationStore::keepUnreadable(const std::string &text, const QString &why)
{
    const std::string base = kUnreadablePrefix + timestamp().toStdString();
    std::string key = base;
    for (int n = 2; m_box.contains(key); ++n)
        key = base + '-' + std::to_string(n);
    m_box.put(key, text);
    m_unreadableKey = key;
    qCWarning(lcConversationStore).noquote()
        << QStringLiteral("the stored chats cannot all be read (%1); the stored text was kept under \"%2\" and the "
                          "readable chats are used")
               .arg(why, QString::fromStdString(key));
    if (auto *notifications = ServiceLocator::instance().tryFind<NotificationService>())
        notifications->showError(translate(kUnreadableToast));
}

int ConversationStore::indexOf(const std::string &key) const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].key == key)
            return int(i);
    }
    return -1;
}

std::optional<ConversationStore::StoredConversation> ConversationStore::find(const QString &configUniqueKey)
{
    ensureCurrent();
    const int index = indexOf(configUniqueKey.toStdString());
    if (index < 0)
        return std::nullopt;
    const Entry &entry = m_entries[size_t(index)];
    StoredConversation result;
    // The texts were checked when read (or written here from lists), so they parse.
    if (entry.message.present()) {
        const auto json = Json::parse(
            entry.text->data() + entry.message.begin, entry.text->data() + entry.message.end, nullptr, false);
        result.message = conversationFromJson(json).value_or(Conversation{});
    }
    if (entry.historyMessage.present()) {
        const auto json = Json::parse(entry.text->data() + entry.historyMessage.begin,
            entry.text->data() + entry.historyMessage.end, nullptr, false);
        result.historyMessage = conversationsFromJson(json).value_or(std::vector<Conversation>{});
    }
    return result;
}

void ConversationStore::setValue(Entry &entry, const std::string &name, Span Entry::*span, const std::string &value)
{
    const std::string &old = *entry.text;
    Span &target = entry.*span;
    std::string text;
    if (target.present()) {
        text.reserve(old.size() - (target.end - target.begin) + value.size());
        text.append(old, 0, target.begin);
        text += value;
        text.append(old, target.end, std::string::npos);
        const size_t oldEnd = target.end;
        target.end = target.begin + value.size();
        // The other list moves when it lies behind this one.
        Span &other = span == &Entry::message ? entry.historyMessage : entry.message;
        if (other.present() && other.begin >= oldEnd) {
            other.begin = other.begin - oldEnd + target.end;
            other.end = other.end - oldEnd + target.end;
        }
    } else {
        // A key the entry lacks goes last, as setting it on the parsed map would put it.
        text.reserve(old.size() + name.size() + value.size() + 4);
        text.append(old, 0, old.size() - 1);
        if (old.size() > 2)
            text += ',';
        text += Json(name).dump();
        text += ':';
        target.begin = text.size();
        text += value;
        target.end = text.size();
        text += '}';
    }
    entry.text = std::make_shared<const std::string>(std::move(text));
}

void ConversationStore::save(const QString &configUniqueKey, SharedText message, SharedText historyMessage)
{
    ensureCurrent();
    const std::string key = configUniqueKey.toStdString();
    int index = indexOf(key);
    if (index < 0) {
        Entry entry;
        entry.key = key;
        std::string text = "{\"configUniqueKey\":" + Json(key).dump() + ",\"historyMessage\":";
        entry.historyMessage.begin = text.size();
        text += "[]";
        entry.historyMessage.end = text.size();
        text += ",\"message\":";
        entry.message.begin = text.size();
        text += "[]";
        entry.message.end = text.size();
        text += '}';
        entry.text = std::make_shared<const std::string>(std::move(text));
        m_entries.push_back(std::move(entry));
        m_splitAt = std::string::npos;
        index = indexOf(key);
        publish(m_entries.size() - 1);
    }
    if (index < 0) {
        qCWarning(lcConversationStore).noquote() << QStringLiteral("::: Error!!! saveMessage 不存在 index");
        return;
    }
    Entry &entry = m_entries[size_t(index)];
    if (historyMessage)
        setValue(entry, kHistoryMessage, &Entry::historyMessage, *historyMessage);
    if (message)
        setValue(entry, kMessage, &Entry::message, *message);
    publish(size_t(index));
}

void ConversationStore::publish(size_t changed)
{
    static const SharedText open = sharedText("[");
    static const SharedText comma = sharedText(",");
    static const SharedText close = sharedText("]");
    if (m_splitAt != changed) {
        // "[", the entries before, each followed by ","; then "," before each entry after, and "]".
        std::vector<SharedText> before;
        before.reserve(changed * 2 + 1);
        before.push_back(open);
        for (size_t i = 0; i < changed; ++i) {
            before.push_back(m_entries[i].text);
            before.push_back(comma);
        }
        std::vector<SharedText> after;
        after.reserve((m_entries.size() - changed) * 2);
        for (size_t i = changed + 1; i < m_entries.size(); ++i) {
            after.push_back(comma);
            after.push_back(m_entries[i].text);
        }
        after.push_back(close);
        m_before = std::make_shared<const std::vector<SharedText>>(std::move(before));
        m_after = std::make_shared<const std::vector<SharedText>>(std::move(after));
        m_splitAt = changed;
    }
    auto middle = std::make_shared<const std::vector<SharedText>>(1, m_entries[changed].text);
    m_box.putPieceGroups(kKey, {m_before, std::move(middle), m_after});
    m_revision = m_box.revision(kKey);
}

} // namespace talvora
