#pragma once

#include "shared/DesignSettings.h"

namespace omvitz
{

// Whether the panel is in design mode, where every movable control is a box to move or resize.
inline bool inDesignMode()
{
    return redodev::DesignSettings::get().designMode;
}

} // namespace omvitz
