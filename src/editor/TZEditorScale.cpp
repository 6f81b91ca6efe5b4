// The window's scale: the size it opens at, the Size menu's choice and a host that resizes the window.
#include "editor/EditorParts.h"

#include "editor/EditorSettings.h"

#include <cmath>

using namespace omvitz::panel;

float TZEditor::openingScale() const
{
    return omvitz::EditorSettings::clampScale(
        proc.guiScaleUserSet.load() ? proc.restoredGuiScale.load() : omvitz::EditorSettings::defaultScale());
}

void TZEditor::applyScale(float scale)
{
    const float s = omvitz::EditorSettings::clampScale(scale);
    proc.guiScale.exchange(s);
    const int w = juce::roundToInt(canvasWidth * s);
    const int h = juce::roundToInt(canvasHeight * s);
    auto* top = getTopLevelComponent();
    if (proc.wrapperType == juce::AudioProcessor::wrapperType_Standalone && top != this)
        top->setSize(w + top->getWidth() - getWidth(), h + top->getHeight() - getHeight());
    else
        setBounds(getX(), getY(), w, h);
}

// A size the host gives the window within its limits and at its aspect ratio is the user's choice: it
// becomes this editor's scale and travels with the host state like a size picked from the menu.
bool TZEditor::adoptHostSize()
{
    const int w = getWidth();
    const int h = getHeight();
    const bool withinLimits = w >= canvasWidth && w <= maxWidth && h >= canvasHeight && h <= maxHeight;
    const bool atAspect = std::abs(h - juce::roundToInt(w * double(canvasHeight) / canvasWidth)) <= 1;
    if (!withinLimits || !atAspect)
        return false;
    const float s = omvitz::EditorSettings::clampScale(static_cast<float>(w) / canvasWidth);
    proc.guiScale.exchange(s);
    proc.restoredGuiScale.exchange(s);
    proc.guiScaleUserSet.exchange(true);
    resizeRetries = 0;
    return true;
}

void TZEditor::resized()
{
    const float f = static_cast<float>(getWidth()) / canvasWidth;
    for (auto* child : getChildren())
        child->setTransform(juce::AffineTransform::scale(f));

    if (!scaleInitialised || resizePending || shuttingDown)
        return;
    if (std::abs(getWidth() - juce::roundToInt(canvasWidth * proc.guiScale.load())) < 2)
    {
        resizeRetries = 0;
        return;
    }
    if (adoptHostSize() || !isShowing() || resizeRetries > resizeRetryLimit)
        return;
    resizePending = true;
    ++resizeRetries;
    juce::MessageManager::callAsync(
        [safe = SafePointer<TZEditor>(this)]
        {
            if (safe == nullptr || safe->shuttingDown)
                return;
            safe->resizePending = false;
            safe->applyScale(safe->proc.guiScale.load());
        });
}

void TZEditor::parentHierarchyChanged()
{
    if (tooltipWindow == nullptr && getPeer() != nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow>(&canvasAnchor);
    if (scaleInitialised || getTopLevelComponent() == this)
        return;
    scaleInitialised = true;
    juce::MessageManager::callAsync(
        [safe = SafePointer<TZEditor>(this)]
        {
            if (safe == nullptr)
                return;
            const float s = safe->openingScale();
            if (!safe->shuttingDown)
                safe->applyScale(s);
        });
}

// For the first three seconds the editor holds its own scale against hosts that resize it after opening.
void TZEditor::reassertScale()
{
    if (!scaleInitialised || scaleTicks >= scaleTickLimit)
        return;
    ++scaleTicks;
    const float target = proc.guiScale.load();
    if (std::abs(getWidth() - juce::roundToInt(canvasWidth * target)) > 1 && !shuttingDown)
        applyScale(target);
}
