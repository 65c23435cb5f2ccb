/*
 * Helpers for tests: they read toast texts from a spy, pull a stored conversation out of a
 * StorageBox's JSON, and convert Qt permission flags to an octal mode. tearDownWhileReadsWait runs
 * a teardown, then drives the manual clock. Meanwhile a LogCapture and a signal spy count retries,
 * give-ups and toasts.
 */
#include "support/testhelpers.h"

#include "chat/conversationstore.h"
#include "notificationservice.h"
#include "storage/storagebox.h"
#include "support/logcapture.h"
#include "time/timesource.h"

#include <QCoreApplication>

#include <QFileInfo>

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
    // The stored value is a JSON array of entries holding configUniqueKey and message; the first
    // matching entry wins. This parse throws on malformed text.
    for (const Json &entry : Json::parse(*text)) {
        if (entry["configUniqueKey"] == configUniqueKey.toStdString())
            return entry["message"];
    }
    return nullptr;
}

AfterTeardown tearDownWhileReadsWait(ManualTimeSource &clock, NotificationService &notifications,
                                     const std::function<void()> &tearDown)
{
    // The spy and capture exist before tearDown runs, so anything the teardown itself triggers is
    // counted.
    QSignalSpy toasts(&notifications, &NotificationService::toast);
    LogCapture log;
    tearDown();
    // 300 steps of 100 ms move the clock 30 s in total, with events processed before each advance
    // so replies and resumed coroutines can run.
    for (int step = 0; step < 300; ++step) {
        QCoreApplication::processEvents();
        clock.advance(std::chrono::milliseconds(100));
    }
    return {log.linesStartingWith(QStringLiteral("Parse Retry: ")),
            static_cast<int>(log.linesStartingWith(QStringLiteral("Backend request given up, ")).size()),
            static_cast<int>(toasts.count())};
}

int fileMode(const QString &path)
{
    const auto permissions = QFileInfo(path).permissions();
    // Each set flag adds its octal bit; owner read and write plus group read give 0400|0200|040 =
    // 0640.
    const std::pair<QFileDevice::Permission, int> bits[] = {
        {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200}, {QFileDevice::ExeOwner, 0100},
        {QFileDevice::ReadGroup, 040},  {QFileDevice::WriteGroup, 020},  {QFileDevice::ExeGroup, 010},
        {QFileDevice::ReadOther, 04},   {QFileDevice::WriteOther, 02},   {QFileDevice::ExeOther, 01}};
    int mode = 0;
    for (const auto &[flag, bit] : bits) {
        if (permissions & flag)
            mode |= bit;
    }
    return mode;
}

} // namespace talvora::test
