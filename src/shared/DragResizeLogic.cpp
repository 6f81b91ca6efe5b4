#include "shared/DragResizeLogic.h"

#include "shared/DesignSettings.h"

#include <algorithm>
#include <limits>

namespace redodev
{
namespace
{
const juce::Colour frameColour(0xffd8a45c);
constexpr float handleBrightening = 0.2f;

// The event position in the units the control's bounds are in: its parent's coordinates with the control's
// own transform (the panel's scale) taken off, so a move follows the pointer at every size.
juce::Point<int> inParent(juce::Component& control, const juce::MouseEvent& e)
{
    auto* parent = control.getParentComponent();
    if (parent == nullptr)
        return control.getPosition() + e.getEventRelativeTo(&control).getPosition();
    const auto p = e.getEventRelativeTo(parent).position;
    return p.transformedBy(control.getTransform().inverted()).roundToInt();
}

// The parent's extent in the same units.
juce::Rectangle<int> parentArea(const juce::Component& control)
{
    const auto* parent = control.getParentComponent();
    return parent != nullptr ? parent->getLocalBounds()
                                   .toFloat()
                                   .transformedBy(control.getTransform().inverted())
                                   .getSmallestIntegerContainer()
                             : juce::Rectangle<int>(std::numeric_limits<int>::max() / 2,
                                                    std::numeric_limits<int>::max() / 2);
}

// The bounds moved out of the way of every sibling kept clear that they would cover: to its left or right,
// whichever is nearer and still inside the area.
juce::Rectangle<int> clearOfKeptSiblings(const juce::Component& control, juce::Rectangle<int> bounds,
                                         juce::Rectangle<int> area)
{
    const auto* parent = control.getParentComponent();
    if (parent == nullptr)
        return bounds;
    for (auto* sibling : parent->getChildren())
    {
        if (sibling == &control || !sibling->isVisible() ||
            !static_cast<bool>(sibling->getProperties()[DragResizeLogic::keepClearProperty]))
            continue;
        const auto kept = sibling->getBounds();
        if (!bounds.intersects(kept))
            continue;
        const auto left = bounds.withX(kept.getX() - bounds.getWidth());
        const auto right = bounds.withX(kept.getRight());
        const bool leftFits = area.contains(left);
        const bool rightFits = area.contains(right);
        const bool nearerLeft = bounds.getCentreX() < kept.getCentreX();
        bounds = (leftFits && (nearerLeft || !rightFits)) ? left : rightFits ? right : bounds;
    }
    return bounds;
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
    // Both kept for either: the release compares the bounds with those at the press.
    startWidth = control.getWidth();
    startHeight = control.getHeight();
    startMouse = p;
    grabOffset = control.getPosition() - p;
}

void DragResizeLogic::onDrag(juce::Component& control, const juce::MouseEvent& e)
{
    const auto p = inParent(control, e);
    const auto area = parentArea(control);
    if (resizing)
    {
        const auto room = area.getBottomRight() - control.getPosition();
        control.setSize(std::clamp(startWidth + p.x - startMouse.x, DesignSettings::minSize,
                                   std::max(DesignSettings::minSize, room.x)),
                        std::clamp(startHeight + p.y - startMouse.y, DesignSettings::minSize,
                                   std::max(DesignSettings::minSize, room.y)));
        return;
    }
    const auto moved = control.getBounds().withPosition(p + grabOffset).constrainedWithin(area);
    control.setTopLeftPosition(clearOfKeptSiblings(control, moved, area).getPosition());
}

// A press that moved nothing (a click, a right click for the menu) stores nothing.
void DragResizeLogic::onUp(juce::Component& control)
{
    const auto topLeft = startMouse + grabOffset;
    if (control.getBounds() != juce::Rectangle<int>(topLeft.x, topLeft.y, startWidth, startHeight))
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
