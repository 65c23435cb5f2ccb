#include "support/testhelpers.h"

#include "chat/conversationstore.h"
#include "storage/storagebox.h"

namespace talvora::test {

QStringList toastTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const auto &args : spy)
        texts << args.at(1).toString();
    return texts;
}

Json storedConversation(const StorageBox &box, const QString &configUniqueKey)
{
    const auto text = box.get(ConversationStore::kKey);
    if (!text)
        return nullptr;
    for (const Json &entry : Json::parse(*text)) {
        if (entry["configUniqueKey"] == configUniqueKey.toStdString())
            return entry["message"];
    }
    return nullptr;
}

} // namespace talvora::test
