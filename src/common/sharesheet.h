#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace talvora {

// Hands text and pictures to the platform's share facility. Where the program has none to reach (every platform it is
// built for today: there is no share sheet on the Linux desktop, and the Windows one is not wired up), what would be
// shared goes on the clipboard and a success toast "Copied" (translated) tells the user where it went.
class ShareSheet {
public:
    static void shareText(const QString &text);
    // A picture file with a text. On the clipboard: the picture itself (decoded off the UI thread) and the file's
    // address (as a file URL and as text); the text, meant for a share sheet's message, has no place there. A file
    // that cannot be read as a picture puts nothing on the clipboard and shows an error toast. Yields whether the
    // picture went on the clipboard.
    static QCoro::Task<bool> sharePicture(QString path, QString text);
};

} // namespace talvora
