#pragma once

#include <QtGlobal>

namespace talvora {

// Before the first window is shown. The scene graph packs small images (icons, logos) into one shared texture whose
// size it derives from the window's: 2048x1024 for a 1100x720 window, 8 MB that a software renderer holds in the
// program's memory. What the program draws that way fills a fraction of it, so the atlas is kept at 1024x512 (images
// that no longer fit get textures of their own). Sizes set in the environment are kept.
inline void limitTextureAtlas()
{
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH"))
        qputenv("QSG_ATLAS_WIDTH", "1024");
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT"))
        qputenv("QSG_ATLAS_HEIGHT", "512");
}

} // namespace talvora
