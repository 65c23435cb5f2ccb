/*
 * Creates the user's folders and files with owner-only modes, passing the mode at creation and
 * falling back to setting it on what already exists.
 */
#include "storage/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace talvora::storage {

namespace {

constexpr QFileDevice::Permissions kFolderMode
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

bool makePrivateFolder(const QString &path)
{
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The missing folders, innermost first.
    QStringList missing;
    // Walks up from the target until it reaches a folder that exists; each missing one is
    // prepended, so parents are made before their children.
    for (QString folder = target; !QFileInfo::exists(folder);) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        // At the file system root a path is its own parent, so the walk ends even when nothing
        // exists.
        if (parent == folder)
            break;
        folder = parent;
    }
    for (const QString &folder : missing) {
        // Made with the mode at once, so there is no moment in which another user could open it.
        if (!QDir().mkdir(folder, kFolderMode) && !QFileInfo(folder).isDir())
            return false;
    }
    // A mkdir that failed because a plain file holds the name ends here with false.
    if (!QFileInfo(target).isDir())
        return false;
    // Only the target is set; parent folders that already existed keep their mode.
    QFile::setPermissions(target, kFolderMode);
    return true;
}

bool makePrivateFile(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        // NewOnly fails if the file appeared since the check; it then falls through and is
        // restricted below.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kFileMode))
            return true;
    }
    const QFileInfo info(path);
    // A folder at `path` yields false.
    return info.isFile() && QFile::setPermissions(path, kFileMode);
}

void restrictToOwner(const QString &path)
{
    if (QFileInfo(path).isFile())
        QFile::setPermissions(path, kFileMode);
}

} // namespace talvora::storage
