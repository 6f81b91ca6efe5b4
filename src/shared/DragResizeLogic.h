#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace redodev
{

// The design-mode behaviour embedded in every movable control: a press moves the control, or resizes it from
// its bottom-right corner (never below DesignSettings::minSize), by the pointer's distance in the units of
// the control's bounds at every scale of the panel, always whole inside its parent and never over a sibling
// marked to be kept clear (keepClearProperty: a meter, say); the release stores the new bounds as the
// control's override (DesignSettings), when the control did move or change size. The controls call onDown,
// onDrag and onUp from their mouse handlers while design mode is on, and paintOverlay at the end of their
// paint.
class DragResizeLogic
{
public:
    juce::String name;      // the control's layout name
    bool fixedSize = false; // the owner always gives the control the same size: it can be moved, not resized

    // A component property: a sibling that has it set is never covered by a moved control.
    static constexpr const char* keepClearProperty = "designKeepClear";

    bool resizing = false;
    juce::Point<int> grabOffset;
    int startWidth = 0;
    int startHeight = 0;
    juce::Point<int> startMouse;

    static constexpr int handleSize = 12;

    void onDown(juce::Component& control, const juce::MouseEvent& e);
    void onDrag(juce::Component& control, const juce::MouseEvent& e);
    void onUp(juce::Component& control);

    // The frame and, on resizable controls, the resize handle.
    void paintOverlay(juce::Graphics& g, const juce::Component& control) const;

    // Side of the bottom-right resize corner: handleSize, but at most a third of the control's width and
    // height, so a small control can still be moved; 0 for fixed-size controls.
    int resizeCorner(const juce::Component& control) const;
};

} // namespace redodev
