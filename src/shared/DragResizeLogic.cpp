#include "shared/DragResizeLogic.h"

#include "shared/DesignSettings.h"

#include <algorithm>

namespace redodev
{
namespace
{
const juce::Colour frameColour(0xffd8a45c);
constexpr float handleBrightening = 0.2f;

// The event position in the coordinates of the control's parent (of the control itself, moved by its
// position, when it has none).
juce::Point<int> inParent(juce::Component& control, const juce::MouseEvent& e)
{
    if (auto* parent = control.getParentComponent())
        return e.getEventRelativeTo(parent).getPosition();
    return control.getPosition() + e.getEventRelativeTo(&control).getPosition();
}

// A position along one axis limited so that at least minSize pixels of the control, or all of a smaller
// one, stay inside the parent.
int keptInside(int position, int size, int parentSize)
{
    const int visible = std::min(DesignSettings::minSize, size);
    const int lowest = visible - size;
    return juce::jlimit(lowest, std::max(lowest, parentSize - visible), position);
}
} // namespace

int DragResizeLogic::resizeCorner(const juce::Component& control) const
{
    if (fixedSize)
        return 0;
    return std::min({handleSize, control.getWidth() / 3, control.getHeight() / 3});
}

void DragResizeLogic::onDown(juce::Component& control, const juce::MouseEvent& e)
{
    const auto p = inParent(control, e);
    const auto local = e.getEventRelativeTo(&control).getPosition();
    const int corner = resizeCorner(control);
    resizing =
        corner > 0 && local.x >= control.getWidth() - corner && local.y >= control.getHeight() - corner;
    if (resizing)
    {
        startWidth = control.getWidth();
        startHeight = control.getHeight();
        startMouse = p;
    }
    else
        grabOffset = control.getPosition() - p;
}

void DragResizeLogic::onDrag(juce::Component& control, const juce::MouseEvent& e)
{
    const auto p = inParent(control, e);
    if (resizing)
    {
        control.setSize(std::max(startWidth + p.x - startMouse.x, DesignSettings::minSize),
                        std::max(startHeight + p.y - startMouse.y, DesignSettings::minSize));
        return;
    }
    auto topLeft = p + grabOffset;
    if (const auto* parent = control.getParentComponent())
        topLeft = {keptInside(topLeft.x, control.getWidth(), parent->getWidth()),
                   keptInside(topLeft.y, control.getHeight(), parent->getHeight())};
    control.setTopLeftPosition(topLeft);
}

void DragResizeLogic::onUp(juce::Component& control)
{
    DesignSettings::get().storeBounds(name, control.getBounds());
}

void DragResizeLogic::paintOverlay(juce::Graphics& g, const juce::Component& control) const
{
    g.setColour(frameColour);
    g.drawRect(control.getLocalBounds(), 1);
    const int corner = resizeCorner(control);
    if (corner <= 0)
        return;
    const juce::Rectangle<int> handle(control.getWidth() - corner, control.getHeight() - corner, corner,
                                      corner);
    g.setColour(frameColour.brighter(handleBrightening));
    g.fillRect(handle);
    g.setColour(juce::Colours::black);
    g.drawRect(handle, 1);
}

} // namespace redodev
