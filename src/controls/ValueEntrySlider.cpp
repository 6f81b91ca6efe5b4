#include "controls/ValueEntrySlider.h"

#include "controls/Fonts.h"
#include "controls/TypedValue.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace omvitz
{
namespace
{
constexpr int entryBoxPadding = 14; // the box's indents and outline either side, and room for the caret
constexpr juce::uint32 entryBackground = 0xff0f1216;
constexpr juce::uint32 entryOutline = 0xffe2882a;
} // namespace

// Stands where the typed-value box was, saying that what was typed is no value, and takes itself away.
class ValueEntrySlider::Notice : public juce::Component, private juce::Timer
{
public:
    Notice() { setInterceptsMouseClicks(false, false); }

    void show(juce::Component& parent, juce::Rectangle<int> where, const juce::AffineTransform& transform)
    {
        setBounds(where);
        parent.addAndMakeVisible(*this);
        setTransform(transform);
        startTimer(noticeMs);
    }

    void paint(juce::Graphics& g) override
    {
        g.setColour(juce::Colour(entryBackground));
        g.fillRect(getLocalBounds());
        g.setColour(juce::Colour(entryOutline));
        g.drawRect(getLocalBounds());
        g.setFont(panelFont(entryFontHeight * 0.85f));
        g.drawFittedText("not a value", getLocalBounds().reduced(2, 0), juce::Justification::centred, 1);
    }

private:
    void timerCallback() override
    {
        stopTimer();
        if (auto* parent = getParentComponent())
            parent->removeChildComponent(this);
    }
};

ValueEntrySlider::ValueEntrySlider()
{
    // No key swaps the drag into the framework's velocity mode: Ctrl and Alt clicks toggle the default.
    setVelocityModeParameters(1.0, 1, 0.0, false);
    valueFromTyped = [](const juce::String& typed) { return readTypedValue(typed.toStdString()); };
}

ValueEntrySlider::~ValueEntrySlider()
{
    endWheelEdit();
    closeEntry();
}

bool ValueEntrySlider::isDefaultClick(const juce::ModifierKeys& mods)
{
    return mods.isAltDown() || mods.isCtrlDown();
}

juce::MouseEvent ValueEntrySlider::mirrored(const juce::MouseEvent& e) const
{
    if (!reverseDrag)
        return e;
    const auto flip = [this](juce::Point<float> p)
    { return juce::Point<float>(p.x, static_cast<float>(getHeight()) - p.y); };
    return e.withNewPosition(flip(e.position));
}

// The framework's slider tells its listeners (the parameter attachment) that an edit starts and ends around
// the change, so a host hears a typed value or a default toggle as one gesture, as it hears a drag.
void ValueEntrySlider::setValueAsOneEdit(double value)
{
    const ScopedDragNotification edit(*this);
    setValue(value, juce::sendNotificationSync);
}

void ValueEntrySlider::toggleDefault()
{
    if (atDefault)
    {
        setValueAsOneEdit(savedValue);
        atDefault = false;
    }
    else
    {
        savedValue = getValue();
        setValueAsOneEdit(defaultValue);
        atDefault = true;
    }
}

void ValueEntrySlider::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;
    endWheelEdit();
    if (altToggleEnabled && isDefaultClick(e.mods))
    {
        toggleDefault();
        return;
    }
    atDefault = false;
    lastPointer = dragPointer = e.position;
    // The framework's slider would begin an edit at the press and set the value it reads back from the
    // pointer's place: it is handed the press only once the pointer moves.
    dragging = false;
    press.emplace(mirrored(e));
}

// The value follows a pointer of its own, which moves a tenth as far as the real one while Shift is held:
// pressing or letting go of Shift mid-drag never makes the value jump.
void ValueEntrySlider::mouseDrag(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() || !press)
        return;
    const double share = e.mods.isShiftDown() ? fineDragShare : 1.0;
    dragPointer += (e.position - lastPointer) * static_cast<float>(share);
    lastPointer = e.position;
    if (!dragging)
    {
        if (mirrored(e.withNewPosition(dragPointer)).position == press->position)
            return;
        dragging = true;
        juce::Slider::mouseDown(*press);
    }
    juce::Slider::mouseDrag(mirrored(e.withNewPosition(dragPointer)));
}

void ValueEntrySlider::mouseUp(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() || !press)
        return;
    press.reset();
    if (std::exchange(dragging, false))
        juce::Slider::mouseUp(e);
}

// The framework's wheel step (a share of the travel, at least one interval), with the wheel's steps held
// together as one edit until the wheel rests, so a host records a turn of the wheel as one gesture.
void ValueEntrySlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!isEnabled() || !isScrollWheelEnabled())
    {
        juce::Component::mouseWheelMove(e, wheel);
        return;
    }
    // Some systems send a wheel event twice; the copy carries the same time.
    if (e.eventTime == lastWheelTime || e.mods.isAnyMouseButtonDown() || getMaximum() <= getMinimum())
        return;
    lastWheelTime = e.eventTime;
    float notches = std::abs(wheel.deltaX) > std::abs(wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed != reverseDrag)
        notches = -notches;

    const double value = getValue();
    const double position = std::clamp(valueToProportionOfLength(value) + notches * wheelShare, 0.0, 1.0);
    const double step = proportionOfLengthToValue(position) - value;
    if (step == 0.0)
        return;
    const double next = value + std::copysign(std::max(getInterval(), std::abs(step)), step);
    if (wheelEdit == nullptr)
        wheelEdit = std::make_unique<ScopedDragNotification>(*this);
    startTimer(wheelBurstMs);
    setValue(snapValue(next, notDragging), juce::sendNotificationSync);
}

void ValueEntrySlider::endWheelEdit()
{
    stopTimer();
    wheelEdit.reset();
}

void ValueEntrySlider::timerCallback()
{
    endWheelEdit();
}

int ValueEntrySlider::entryBoxWidth()
{
    const auto font = panelFont(entryFontHeight);
    float widest = 0.0f;
    for (const double value : {getMinimum(), getMaximum(), getValue(), defaultValue})
        widest = std::max(widest, textWidth(font, getTextFromValue(value)));
    return std::max(entryBoxMinWidth, static_cast<int>(std::ceil(widest)) + entryBoxPadding);
}

// A quick run of default clicks (Alt or Ctrl held) toggles the value each time and opens no box.
void ValueEntrySlider::mouseDoubleClick(const juce::MouseEvent& e)
{
    auto* parent = getParentComponent();
    if (parent == nullptr || (altToggleEnabled && isDefaultClick(e.mods)))
        return;
    endWheelEdit();
    closeEntry();
    notice.reset();

    // The box shows what the value pop-up shows, so that a commit of the text as it opened changes nothing.
    entryOpenedWith = getTextFromValue(getValue());
    entryBox = std::make_unique<juce::TextEditor>();
    entryBox->setFont(panelFont(entryFontHeight));
    entryBox->setText(entryOpenedWith, juce::dontSendNotification);
    entryBox->setJustification(juce::Justification::centred);
    entryBox->setColour(juce::TextEditor::backgroundColourId, juce::Colour(entryBackground));
    entryBox->setColour(juce::TextEditor::textColourId, juce::Colours::white);
    entryBox->setColour(juce::TextEditor::outlineColourId, juce::Colour(entryOutline));
    entryBox->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(entryOutline));
    const int width = std::min(parent->getWidth() - 4, entryBoxWidth());
    entryBox->setBounds(getX() + (getWidth() - width) / 2, getY() + (getHeight() - entryBoxHeight) / 2, width,
                        entryBoxHeight);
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

// Text left as it opened leaves the value where it was; so does text that is no value, which says so for a
// moment where the box was.
void ValueEntrySlider::commitEntry()
{
    if (entryBox == nullptr)
        return;
    const auto text = entryBox->getText();
    const auto where = entryBox->getBounds();
    closeEntry();
    if (text.trim() == entryOpenedWith.trim())
        return;
    const auto typed = valueFromTyped(text);
    if (!typed)
        return showFailureNotice(where);
    if (snapValue(juce::jlimit(getMinimum(), getMaximum(), *typed), notDragging) != getValue())
        setValueAsOneEdit(*typed);
}

juce::Component* ValueEntrySlider::failureNotice() const
{
    return notice.get();
}

void ValueEntrySlider::showFailureNotice(juce::Rectangle<int> where)
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;
    notice = std::make_unique<Notice>();
    notice->show(*parent, where, getTransform());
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
