#pragma once

#include "shared/DesignSettings.h"
#include "shared/DragResizeLogic.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace omvitz
{

// Whether the panel is in design mode, where every movable control is a box to move or resize.
inline bool inDesignMode()
{
    return redodev::DesignSettings::get().designMode;
}

// The one way a movable control's pointer reaches design mode. While the panel is in design mode each call
// hands the event to the control's layout logic, which moves or resizes the control, and returns true;
// outside design mode it returns false and leaves the event to the control.
struct DesignMouse
{
    static bool down(redodev::DragResizeLogic& layout, juce::Component& control, const juce::MouseEvent& e)
    {
        const bool design = inDesignMode();
        if (design)
            layout.onDown(control, e);
        return design;
    }

    static bool drag(redodev::DragResizeLogic& layout, juce::Component& control, const juce::MouseEvent& e)
    {
        const bool design = inDesignMode();
        if (design)
            layout.onDrag(control, e);
        return design;
    }

    static bool up(redodev::DragResizeLogic& layout, juce::Component& control)
    {
        const bool design = inDesignMode();
        if (design)
            layout.onUp(control);
        return design;
    }

    // The frame and the resize handle over the control, in design mode only.
    static void paintOverlay(const redodev::DragResizeLogic& layout, juce::Graphics& g,
                             const juce::Component& control)
    {
        if (inDesignMode())
            layout.paintOverlay(g, control);
    }
};

// A panel part with no pointer behaviour of its own: in design mode the pointer moves or resizes it through
// its layout logic; otherwise the pointer does nothing to it.
class DesignMovable : public juce::Component
{
public:
    redodev::DragResizeLogic layout;

    void mouseDown(const juce::MouseEvent& e) override { DesignMouse::down(layout, *this, e); }
    void mouseDrag(const juce::MouseEvent& e) override { DesignMouse::drag(layout, *this, e); }
    void mouseUp(const juce::MouseEvent&) override { DesignMouse::up(layout, *this); }
};

} // namespace omvitz
