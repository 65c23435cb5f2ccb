#pragma once

#include <QString>

namespace talvora {

// Hands text to the platform's share facility. Where the program has none to reach (every platform it is built for
// today: there is no share sheet on the Linux desktop, and the Windows one is not wired up), the text goes on the
// clipboard and a success toast "Copied" (translated) tells the user where it went.
class ShareSheet {
public:
    static void shareText(const QString &text);
};

} // namespace talvora
