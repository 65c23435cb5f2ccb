#include "chat/conversationstore.h"

#include "chat/conversationindex.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "notificationservice.h"
#include "storage/storagebox.h"
#include "time/timesource.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>

#include <thread>

namespace talvora {

Q_LOGGING_CATEGORY(lcConversationStore, "talvora.chat.store")

namespace {

    using Json = nlohmann::ordered_json;
    using storage::SharedPieces;
    using storage::SharedText;

    const char *const kConfigUniqueKey = "configUniqueKey";
    const char *const kHistoryMessage = "historyMessage";
    const char *const kMessage = "message";

    SharedText sharedText(std::string text)
    {
        return std::make_shared<const std::string>(std::move(text));
    }

    SharedPieces group(SharedText piece)
    {
        return std::make_shared<const std::vector<SharedText>>(1, std::move(piece));
    }

    // The text before a key's value: `{"name":` for the first key of an entry, `,"name":` for the others.
    SharedPieces head(const std::string &name, bool first)
    {
        std::string text(1, first ? '{' : ',');
        text += Json(name).dump();
        text += ':';
        return group(sharedText(std::move(text)));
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

QCoro::Task<void> ConversationStore::loadAsync()
{
    if (m_loaded && m_box.revision(kKey) == m_revision)
        co_return;
    // The box (and this store, its companion) lives until the reading is taken.
    const auto box = m_box.shared_from_this();
    const quint64 revision = m_box.revision(kKey);
    const storage::SharedGroups stored = m_box.pieces(kKey);
    if (!stored) {
        adopt(ConversationIndex{}, revision);
        co_return;
    }
    QPromise<ConversationIndex> promise;
    QFuture<ConversationIndex> future = promise.future();
    promise.start();
    std::thread([stored, promise = std::move(promise)]() mutable {
        promise.addResult(indexConversations(*stored));
        promise.finish();
    }).detach();
    ConversationIndex index = co_await future;
    // Someone used the store meanwhile (it read the value itself) or wrote the value: nothing to take then.
    if (m_loaded && m_box.revision(kKey) == m_revision)
        co_return;
    if (m_box.revision(kKey) != revision) {
        readStored();
        co_return;
    }
    adopt(std::move(index), revision);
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
    const quint64 revision = m_box.revision(kKey);
    const storage::SharedGroups stored = m_box.pieces(kKey);
    adopt(stored ? indexConversations(*stored) : ConversationIndex{}, revision);
}

void ConversationStore::adopt(ConversationIndex index, quint64 revision)
{
    m_entries.clear();
    m_splitAt = std::string::npos;
    m_unreadableKey.clear();
    m_loaded = true;
    m_revision = revision;
    if (index.outcome == ConversationIndex::Outcome::NotJson) {
        keepUnreadable(QStringLiteral("it is not JSON"));
        return;
    }
    if (index.outcome == ConversationIndex::Outcome::NotList) {
        keepUnreadable(QStringLiteral("it is a %1, not a list").arg(index.typeName));
        return;
    }
    m_entries.reserve(index.entries.size());
    for (auto &indexed : index.entries) {
        // The entry as dump() writes it: a group per key and one per value.
        Entry entry;
        entry.key = std::move(indexed.configUniqueKey);
        entry.fields.reserve(indexed.fields.size());
        for (auto &field : indexed.fields) {
            const bool first = entry.fields.empty();
            entry.fields.push_back(Field{field.name, head(field.name, first), {std::move(field.value)}});
        }
        m_entries.push_back(std::move(entry));
    }
    if (index.dropped > 0) {
        keepUnreadable(QStringLiteral("%1 of its %2 entries cannot be read (%3)")
                           .arg(index.dropped)
                           .arg(index.elements)
                           .arg(index.firstProblem));
    }
}

void ConversationStore::keepUnreadable(const QString &why)
{
    const storage::SharedGroups stored = m_box.pieces(kKey);
    const std::string base = kUnreadablePrefix + timestamp().toStdString();
    std::string key = base;
    for (int n = 2; m_box.contains(key); ++n)
        key = base + '-' + std::to_string(n);
    m_box.put(key, stored ? storage::joinPieces(*stored) : std::string());
    m_unreadableKey = key;
    qCWarning(lcConversationStore).noquote()
        << QStringLiteral("the stored chats cannot all be read (%1); the stored text was kept under \"%2\" and the "
                          "readable chats are used")
               .arg(why, QString::fromStdString(key));
    if (auto *notifications = ServiceLocator::instance().tryFind<NotificationService>())
        notifications->showError(translate(kUnreadableToast));
}

void ConversationStore::dropUnreadableEntry(size_t index, const QString &why)
{
    keepUnreadable(why);
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(index));
    m_splitAt = std::string::npos;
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
    // The texts were checked when read (or written here from lists), so they parse; should one not, the entry is
    // dropped as an unreadable one rather than shown empty and then overwritten.
    QString problem;
    if (const Field *message = entry.find(kMessage)) {
        const auto json = Json::parse(storage::joinPieces(message->value), nullptr, false);
        if (auto conversation = conversationFromJson(json, &problem))
            result.message = std::move(*conversation);
        else
            problem = QStringLiteral("the \"message\" of an entry cannot be read (%1)").arg(problem);
    }
    if (const Field *history = entry.find(kHistoryMessage); history && problem.isEmpty()) {
        // The text is shared with the store where it is one piece already (as read, or as last written).
        SharedText text;
        if (history->value.size() == 1 && history->value[0] && history->value[0]->size() == 1)
            text = history->value[0]->front();
        if (!text)
            text = sharedText(storage::joinPieces(history->value));
        if (auto conversations = StoredHistory::read(std::move(text), &problem))
            result.historyMessage = std::move(*conversations);
        else
            problem = QStringLiteral("the \"historyMessage\" of an entry cannot be read (%1)").arg(problem);
    }
    if (!problem.isEmpty()) {
        dropUnreadableEntry(size_t(index), problem);
        return std::nullopt;
    }
    return result;
}

std::vector<SharedPieces> ConversationStore::piecesOf(std::string text)
{
    return {group(sharedText(std::move(text)))};
}

std::vector<SharedPieces> ConversationStore::piecesOf(SharedText text)
{
    return {group(std::move(text))};
}

const ConversationStore::Field *ConversationStore::Entry::find(const std::string &name) const
{
    for (const auto &field : fields) {
        if (field.name == name)
            return &field;
    }
    return nullptr;
}

void ConversationStore::Entry::appendGroups(std::vector<SharedPieces> &groups) const
{
    static const SharedPieces closing = group(sharedText("}"));
    for (const auto &field : fields) {
        groups.push_back(field.head);
        groups.insert(groups.end(), field.value.begin(), field.value.end());
    }
    groups.push_back(closing);
}

void ConversationStore::setValue(Entry &entry, const std::string &name, std::vector<SharedPieces> value)
{
    for (auto &field : entry.fields) {
        if (field.name == name) {
            field.value = std::move(value);
            return;
        }
    }
    // A key the entry lacks goes last, as setting it on the parsed map would put it.
    entry.fields.push_back(Field{name, head(name, entry.fields.empty()), std::move(value)});
}

void ConversationStore::save(const QString &configUniqueKey, Pieces message, Pieces historyMessage)
{
    ensureCurrent();
    const std::string key = configUniqueKey.toStdString();
    int index = indexOf(key);
    if (index < 0) {
        Entry entry;
        entry.key = key;
        static const SharedPieces emptyList = group(sharedText("[]"));
        entry.fields.push_back(Field{kConfigUniqueKey, head(kConfigUniqueKey, true), piecesOf(Json(key).dump())});
        entry.fields.push_back(Field{kHistoryMessage, head(kHistoryMessage, false), {emptyList}});
        entry.fields.push_back(Field{kMessage, head(kMessage, false), {emptyList}});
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
        setValue(entry, kHistoryMessage, std::move(*historyMessage));
    if (message)
        setValue(entry, kMessage, std::move(*message));
    publish(size_t(index));
}

void ConversationStore::publish(size_t changed)
{
    static const SharedText open = sharedText("[");
    static const SharedText comma = sharedText(",");
    static const SharedText close = sharedText("]");
    if (m_splitAt != changed) {
        // "[", the entries before, each followed by ","; then "," before each entry after, and "]". The entries'
        // groups are flattened into one group each side.
        std::vector<SharedPieces> groups;
        auto flatten = [&groups](std::vector<SharedText> &pieces, const Entry &entry) {
            groups.clear();
            entry.appendGroups(groups);
            for (const auto &group : groups)
                pieces.insert(pieces.end(), group->begin(), group->end());
        };
        std::vector<SharedText> before{open};
        for (size_t i = 0; i < changed; ++i) {
            flatten(before, m_entries[i]);
            before.push_back(comma);
        }
        std::vector<SharedText> after;
        for (size_t i = changed + 1; i < m_entries.size(); ++i) {
            after.push_back(comma);
            flatten(after, m_entries[i]);
        }
        after.push_back(close);
        m_before = std::make_shared<const std::vector<SharedText>>(std::move(before));
        m_after = std::make_shared<const std::vector<SharedText>>(std::move(after));
        m_splitAt = changed;
    }
    std::vector<SharedPieces> groups;
    groups.reserve(16);
    groups.push_back(m_before);
    m_entries[changed].appendGroups(groups);
    groups.push_back(m_after);
    m_box.putPieceGroups(kKey, std::move(groups));
    m_revision = m_box.revision(kKey);
}

} // namespace talvora
