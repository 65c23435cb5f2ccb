#pragma once

#include "backend/parseresponse.h"

#include <QSignalSpy>
#include <QStringList>

#include <functional>

namespace talvora {
class ManualTimeSource;
class NotificationService;
class StorageBox;
}

namespace talvora::test {

// The texts of the toasts a spy on NotificationService::toast recorded, in order.
QStringList toastTexts(const QSignalSpy &spy);

// The current conversation ("message") stored for a configuration in the box's recorded conversations, or null when
// the configuration has no entry.
Json storedConversation(const StorageBox &box, const QString &configUniqueKey);

// What followed when `tearDown` destroyed services (or the backend client) while their backend reads waited to be
// sent again: the manual clock is run well past every wait the reads could still make, with the event loop running
// between steps of 100 ms (each attempt's network replies, resumed coroutines).
struct AfterTeardown {
    QStringList retryLines;  // "Parse Retry: " lines: attempts made after the teardown
    int givenUp = 0;         // reads that gave up
    int toasts = 0;          // toasts shown
};
// (It captures the log itself: no LogCapture may be alive around it.)
AfterTeardown tearDownWhileReadsWait(ManualTimeSource &clock, NotificationService &notifications,
                                     const std::function<void()> &tearDown);

// The permission bits of a file or folder as an octal mode (0600, 0755...).
int fileMode(const QString &path);

} // namespace talvora::test
