#pragma once

#include <QString>

namespace talvora {

// The code blocks' font family: "Roboto Mono" (regular, bold and italic; the program's resources ":/assets/fonts/",
// see assets/CMakeLists.txt, loaded with the icon fonts by IconFont::loadFonts()) when it is there, else the system's
// fixed-pitch font.
QString codeFontFamily();

} // namespace talvora
