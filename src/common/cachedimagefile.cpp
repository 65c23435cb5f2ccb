/*
 * Resolves a picture address to a cached local file through ImageFileCache and publishes the
 * outcome as properties. A generation counter ties each reply to the request that made it, so
 * replies for an older address or an earlier reload are ignored.
 */
#include "cachedimagefile.h"

#include "imagecache/imagefilecache.h"

namespace talvora {

CachedImageFile::CachedImageFile(QObject *parent)
    : QObject(parent)
{
}

void CachedImageFile::setUrl(const QString &url)
{
    if (url == m_url)
        return;
    m_url = url;
    ++m_generation;
    const bool wasLoaded = m_loaded;
    m_loaded = false;
    m_fileUrl.clear();
    if (!m_error.isEmpty()) {
        m_error.clear();
        Q_EMIT errorChanged();
    }
    Q_EMIT urlChanged();
    // loadedChanged fires here only when loaded actually went from true to false.
    if (wasLoaded)
        Q_EMIT loadedChanged();
    request();
}

void CachedImageFile::reload()
{
    ++m_generation;
    request();
}

void CachedImageFile::request()
{
    if (m_url.isEmpty())
        return;
    const int generation = m_generation;
    ImageFileCache::shared().requestFile(m_url, this, [this, generation](const ImageFileResult &result) {
        if (generation != m_generation)
            return;
        if (!result.ok()) {
            m_error = result.error;
            Q_EMIT errorChanged();
            return;
        }
        m_fileUrl = QUrl::fromLocalFile(result.path);
        m_loaded = true;
        Q_EMIT loadedChanged();
    });
}

} // namespace talvora
