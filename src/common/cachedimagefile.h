#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqml.h>

namespace talvora {

// The file of one picture in the application's image file cache, for a view: set `url` and the file is looked up or
// downloaded; once it is in the cache `loaded` becomes true and `fileUrl` names it, and they stay so. A picture that
// cannot be had leaves `loaded` false (`error` says why); the next CachedImageFile of that address asks again.
class CachedImageFile : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QUrl fileUrl READ fileUrl NOTIFY loadedChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit CachedImageFile(QObject *parent = nullptr);

    QString url() const { return m_url; }
    void setUrl(const QString &url);
    bool loaded() const { return m_loaded; }
    // Asks the cache again (the file it named could not be read: removed meanwhile, to keep the cache within its
    // bound). `loaded` stays true; `fileUrl` is announced again once the file is back.
    Q_INVOKABLE void reload();
    QUrl fileUrl() const { return m_fileUrl; }
    QString error() const { return m_error; }

Q_SIGNALS:
    void urlChanged();
    void loadedChanged();
    void errorChanged();

private:
    void request();

    QString m_url;
    bool m_loaded = false;
    QUrl m_fileUrl;
    QString m_error;
    int m_generation = 0;
};

} // namespace talvora
