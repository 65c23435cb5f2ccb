#pragma once

#include "backend/parseresponse.h"

#include <QSignalSpy>
#include <QStringList>

namespace talvora {
class StorageBox;
}

namespace talvora::test {

// The texts of the toasts a spy on NotificationService::toast recorded, in order.
QStringList toastTexts(const QSignalSpy &spy);

// The current conversation ("message") stored for a configuration in the box's recorded conversations, or null when
// the configuration has no entry.
Json storedConversation(const StorageBox &box, const QString &configUniqueKey);

// The permission bits of a file or folder as an octal mode (0600, 0755...).
int fileMode(const QString &path);

} // namespace talvora::test
