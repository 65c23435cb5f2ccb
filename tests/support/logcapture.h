#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

namespace talvora::test {

// Records every log line while alive (and still passes it to the previous handler).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    QStringList linesStartingWith(const QString &prefix) const;
    bool contains(const QString &text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
};

} // namespace talvora::test
