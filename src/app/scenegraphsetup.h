#pragma once

#include <QtGlobal>

namespace talvora {

// Before the first window is shown. The scene graph packs small images (icons, logos) into one shared texture whose
// size it derives from the window's: 2048x1024 for a 1100x720 window, 8 MB that a software renderer holds in the
// program's memory. What the program draws that way fills a fraction of it, so the atlas is kept at 512x256 (0.5 MB):
// images up to 256 pixels a side go into it, bigger ones get textures of their own, as large as they are. Sizes set
// in the environment are kept.
inline void limitTextureAtlas()
{
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH"))
        qputenv("QSG_ATLAS_WIDTH", "512");
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT"))
        qputenv("QSG_ATLAS_HEIGHT", "256");
}

} // namespace talvora
