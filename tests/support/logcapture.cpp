/*
 * Collects log messages into one list shared by every LogCapture. The constructor clears the list
 * and installs a static handler. That handler appends each message under a mutex and forwards it
 * to the handler it replaced. The destructor reinstalls the saved handler. Nested captures
 * therefore share one list and one saved handler.
 */
#include "support/logcapture.h"

#include <QMutexLocker>

namespace talvora::test {

namespace {
QMutex mutex;
QStringList captured;
QtMessageHandler previous = nullptr;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&mutex);
    captured.clear();
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(previous); }

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&mutex);
        captured.append(message);
    }
    // Forwarding keeps the messages visible in the normal test output while they are recorded.
    if (previous)
        previous(type, context, message);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return captured;
}

QStringList LogCapture::linesStartingWith(const QString &prefix) const
{
    QStringList out;
    // lines() returns a copy taken under the lock, so this filter and contains() scan it without
    // holding the mutex.
    for (const QString &line : lines()) {
        if (line.startsWith(prefix))
            out.append(line);
    }
    return out;
}

bool LogCapture::contains(const QString &text) const
{
    for (const QString &line : lines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}

} // namespace talvora::test
