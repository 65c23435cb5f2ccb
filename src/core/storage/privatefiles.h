#pragma once

#include <QString>

namespace talvora::storage {

// Files and folders of the user's data are for the user alone: folders 0700, files 0600 (on systems without
// POSIX permissions these only set what the file system offers).

// Creates `path` and any missing parent folder; the folders made here and `path` itself get 0700. False when the
// folder could not be made.
bool makePrivateFolder(const QString &path);
// Creates `path` as an empty 0600 file when it does not exist; an existing file is set to 0600. False when the file
// could neither be made nor restricted.
bool makePrivateFile(const QString &path);
// Sets an existing file to 0600 (nothing when it does not exist).
void restrictToOwner(const QString &path);

} // namespace talvora::storage
