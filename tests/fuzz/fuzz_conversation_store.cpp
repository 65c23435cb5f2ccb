// The stored conversations of a user's box ("messageHistoryRecorder") read back and changed through the store that
// keeps them in shared pieces.
//
// Input: a byte choosing which entry changes, the new answer's text (up to 64 bytes), then the stored value. Whatever
// was stored, reading it never fails; after one entry's messages are saved, the box holds exactly dump() of a JSON
// array whose changed entry carries the new messages, whose other entries are stored entries unchanged and in their
// order, and the store gives the new messages back.
#include "backend/parseresponse.h"
#include "chat/conversationstore.h"
#include "fuzzcheck.h"
#include "storage/storagebox.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <string>
#include <vector>

using namespace talvora;

namespace {

StorageBox *box = nullptr;

std::string entryKey(const Json &entry)
{
    if (!entry.is_object() || !entry.contains("configUniqueKey") || !entry["configUniqueKey"].is_string())
        return {};
    return entry["configUniqueKey"].get<std::string>();
}

// Whether `part` (without the entries of `key`) keeps entries of `whole` in their order.
bool keepsEntriesInOrder(const Json &part, const Json &whole, const std::string &key)
{
    size_t at = 0;
    for (const Json &entry : part) {
        if (entryKey(entry) == key)
            continue;
        while (at < whole.size() && whole[at] != entry)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    // Made after the statics that opening makes, so it goes before them at exit.
    static const std::shared_ptr<StorageBox> opened =
        QCoro::waitFor(StorageBox::open(dir.filePath(QStringLiteral("fuzz.sqlite"))));
    box = opened.get();
    FUZZ_CHECK(box);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool newEntry = input.ConsumeBool();
    const QString answer = QString::fromUtf8(input.ConsumeRandomLengthString(64));
    const std::string stored = input.ConsumeRemainingBytesAsString();

    for (const std::string &key : box->keys())
        box->remove(key);
    box->put(ConversationStore::kKey, stored);
    ConversationStore &store = ConversationStore::of(*box);
    store.load();
    const int entries = store.entryCount();
    FUZZ_CHECK(box->get(ConversationStore::kKey) == stored); // reading changes nothing stored

    const Json before = Json::parse(stored, nullptr, false);
    std::string key = "fuzz-new-entry";
    if (!newEntry && before.is_array()) {
        for (const Json &entry : before) {
            if (!entryKey(entry).empty() && store.find(QString::fromStdString(entryKey(entry)))) {
                key = entryKey(entry);
                break;
            }
        }
    }
    const bool existed = store.find(QString::fromStdString(key)).has_value();

    const Conversation conversation{ChatMessage::userChat(QStringLiteral("Hi"), false),
                                    ChatMessage::assistant(answer)};
    store.save(QString::fromStdString(key), ConversationStore::piecesOf(conversationToJsonText(conversation)),
               std::nullopt);

    const std::string after = *box->get(ConversationStore::kKey);
    const Json saved = Json::parse(after, nullptr, false);
    FUZZ_CHECK(saved.is_array());
    FUZZ_CHECK(saved.dump() == after);
    FUZZ_CHECK(int(saved.size()) == entries + (existed ? 0 : 1));
    bool found = false;
    for (const Json &entry : saved) {
        if (entryKey(entry) == key && !found) {
            found = true;
            FUZZ_CHECK(entry.at("message") == conversationToJson(conversation));
        }
    }
    FUZZ_CHECK(found);
    if (before.is_array())
        FUZZ_CHECK(keepsEntriesInOrder(saved, before, key));
    const auto again = store.find(QString::fromStdString(key));
    FUZZ_CHECK(again && again->message == conversation);
    return 0;
}
