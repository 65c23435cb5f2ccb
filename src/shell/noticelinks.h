#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqml.h>

class QQmlEngine;
class QJSEngine;

namespace talvora {

// Opens the link of the server's notice in an external application (the system browser, through
// AccountActions::openExternal). The address is server text, so only http and https addresses with a host are handed
// to the platform: any other scheme (file:, a custom URL handler) could open or run something on this machine, and
// is treated like an address the platform cannot open. Such a failure writes "Could not launch " followed by the
// address to the log and changes nothing else.
class NoticeLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit NoticeLinks(QObject *parent = nullptr);
    static NoticeLinks *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // Opens `address`; yields false (after the log line) when it is refused or cannot be opened.
    Q_INVOKABLE bool open(const QString &address) const;

    // True for an absolute http or https address with a host.
    static bool isWebAddress(const QUrl &url);
};

} // namespace talvora
