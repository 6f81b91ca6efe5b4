#include "controls/ValueEntrySlider.h"

#include "controls/TypedValue.h"

namespace omvitz
{

ValueEntrySlider::ValueEntrySlider() = default;

ValueEntrySlider::~ValueEntrySlider()
{
    closeEntry();
}

juce::MouseEvent ValueEntrySlider::mirrored(const juce::MouseEvent& e) const
{
    if (!reverseDrag)
        return e;
    const auto flip = [this](juce::Point<float> p)
    { return juce::Point<float>(p.x, static_cast<float>(getHeight()) - p.y); };
    return e.withNewPosition(flip(e.position));
}

void ValueEntrySlider::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;
    if (altToggleEnabled && e.mods.isAltDown())
    {
        if (atDefault)
        {
            setValue(savedValue, juce::sendNotificationSync);
            atDefault = false;
        }
        else
        {
            savedValue = getValue();
            setValue(defaultValue, juce::sendNotificationSync);
            atDefault = true;
        }
        return;
    }
    atDefault = false;
    juce::Slider::mouseDown(mirrored(e));
}

void ValueEntrySlider::mouseDrag(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;
    juce::Slider::mouseDrag(mirrored(e));
}

void ValueEntrySlider::mouseUp(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;
    juce::Slider::mouseUp(e);
}

void ValueEntrySlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    auto turned = wheel;
    if (reverseDrag)
    {
        turned.deltaX = -wheel.deltaX;
        turned.deltaY = -wheel.deltaY;
    }
    juce::Slider::mouseWheelMove(e, turned);
}

void ValueEntrySlider::mouseDoubleClick(const juce::MouseEvent&)
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;
    closeEntry();

    entryBox = std::make_unique<juce::TextEditor>();
    entryBox->setText(juce::String(getValue(), 2), juce::dontSendNotification);
    entryBox->setJustification(juce::Justification::centred);
    entryBox->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff0f1216));
    entryBox->setColour(juce::TextEditor::textColourId, juce::Colours::white);
    entryBox->setColour(juce::TextEditor::outlineColourId, juce::Colour(0xffe2882a));
    entryBox->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0xffe2882a));
    const int width = std::min(parent->getWidth() - 4, 54);
    constexpr int height = 16;
    entryBox->setBounds(getX() + (getWidth() - width) / 2, getY() + (getHeight() - height) / 2, width,
                        height);
    parent->addAndMakeVisible(*entryBox);
    entryBox->setTransform(getTransform());
    entryBox->selectAll();
    entryBox->grabKeyboardFocus();
    // The box's callbacks may come after the box was closed or the slider deleted: they act only on the box
    // that is open now.
    const auto whenOpen = [safe = juce::Component::SafePointer<ValueEntrySlider>(this),
                           box = entryBox.get()](void (ValueEntrySlider::*action)())
    {
        return [safe, box, action]
        {
            if (safe != nullptr && safe->entryBox.get() == box)
                (safe.getComponent()->*action)();
        };
    };
    entryBox->onReturnKey = whenOpen(&ValueEntrySlider::commitEntry);
    entryBox->onFocusLost = whenOpen(&ValueEntrySlider::commitEntry);
    entryBox->onEscapeKey = whenOpen(&ValueEntrySlider::cancelEntry);

    auto* top = getTopLevelComponent();
    dismissListener = std::make_unique<DismissListener>(*this);
    top->addMouseListener(dismissListener.get(), true);
    dismissTarget = top;
}

// The box may be the one whose key or focus callback is running: it leaves its parent at once and is
// deleted once the current message has been handled.
void ValueEntrySlider::closeEntry()
{
    if (dismissListener != nullptr && dismissTarget != nullptr)
        dismissTarget->removeMouseListener(dismissListener.get());
    dismissListener.reset();
    dismissTarget = nullptr;
    if (entryBox == nullptr)
        return;
    if (auto* parent = entryBox->getParentComponent())
        parent->removeChildComponent(entryBox.get());
    std::shared_ptr<juce::TextEditor> retired(entryBox.release());
    juce::MessageManager::callAsync([retired] {});
}

// Text that cannot be read as a number leaves the value where it was.
void ValueEntrySlider::commitEntry()
{
    if (entryBox == nullptr)
        return;
    const auto text = entryBox->getText();
    closeEntry();
    if (const auto typed = readTypedValue(text.toStdString()))
        setValue(valueFromShown(*typed), juce::sendNotificationSync);
}

void ValueEntrySlider::cancelEntry()
{
    closeEntry();
}

void ValueEntrySlider::dismissClickOn(juce::Component* clicked)
{
    if (entryBox == nullptr)
        return;
    for (auto* c = clicked; c != nullptr; c = c->getParentComponent())
        if (c == entryBox.get())
            return;
    commitEntry();
}

void ValueEntrySlider::DismissListener::mouseDown(const juce::MouseEvent& e)
{
    owner.dismissClickOn(e.eventComponent); // may remove and delete this listener: nothing may follow
}

} // namespace omvitz
