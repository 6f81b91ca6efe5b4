#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace omvitz
{

// A slider with an Alt- or Ctrl-click toggle between the default and the last value, an optional reversed
// vertical drag and wheel, fine adjustment with Shift held while dragging, and a typed-value box opened by a
// double-click, which reads what is typed in the terms the slider shows its value in. Every change a person
// makes is one edit for the host: a drag, a typed value, a default toggle, a burst of wheel steps. An edit
// begins only when the value is about to change: a click that does not move the pointer, or the clicks of a
// double-click, send nothing. Pop-up-menu gestures (a right click) never move it. Message thread only.
class ValueEntrySlider : public juce::Slider, private juce::Timer
{
public:
    static constexpr double fineDragShare = 0.1; // of the pointer's travel, while Shift is held
    static constexpr double wheelShare = 0.15;   // of the whole travel per wheel notch
    static constexpr int wheelBurstMs = 400;     // wheel steps closer together than this are one edit
    static constexpr int entryBoxHeight = 16;
    static constexpr int entryBoxMinWidth = 54;
    static constexpr float entryFontHeight = 12.0f;
    static constexpr int noticeMs = 1500; // how long "not a value" stands where the box was

    ValueEntrySlider();
    ~ValueEntrySlider() override;

    bool reverseDrag = false;
    bool altToggleEnabled = false;
    bool atDefault = false;
    double defaultValue = 0.0;
    double savedValue = 0.0;

    // The slider value a typed text stands for, in the terms the slider's text shows (its unit, a pulled
    // threshold, say); nothing when the text is no value. By default a number, with k as a thousands marker.
    std::function<std::optional<double>(const juce::String& typed)> valueFromTyped;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // The typed-value box while it is open (for the owner's tests and layout), else nullptr.
    juce::TextEditor* entryEditor() const { return entryBox.get(); }
    // What stands where the box was after a text that is no value, while it stands, else nullptr.
    juce::Component* failureNotice() const;
    void commitEntry();
    void cancelEntry();
    // A click anywhere in the window while the box is open: outside the box it commits the entry.
    void dismissClickOn(juce::Component* clicked);
    // The widest text the slider shows over its range, which the typed-value box must hold.
    int entryBoxWidth();
    // Ends a burst of wheel steps now rather than when the wheel has rested.
    void endWheelEdit();

private:
    class DismissListener : public juce::MouseListener
    {
    public:
        explicit DismissListener(ValueEntrySlider& s) : owner(s) {}
        void mouseDown(const juce::MouseEvent& e) override;

    private:
        ValueEntrySlider& owner;
    };

    class Notice;

    std::unique_ptr<juce::TextEditor> entryBox;
    juce::String entryOpenedWith;
    std::unique_ptr<Notice> notice;
    std::unique_ptr<DismissListener> dismissListener;
    juce::WeakReference<juce::Component> dismissTarget;
    std::unique_ptr<ScopedDragNotification> wheelEdit;
    juce::Time lastWheelTime;
    juce::Point<float> lastPointer;        // where the pointer was at the last press or drag event
    juce::Point<float> dragPointer;        // where the drag has taken the value, Shift's fine steps included
    std::optional<juce::MouseEvent> press; // a press the framework's slider has not yet been handed
    bool dragging = false;                 // the framework's slider is dragging since the press moved

    static bool isDefaultClick(const juce::ModifierKeys& mods);
    juce::MouseEvent mirrored(const juce::MouseEvent& e) const;
    void toggleDefault();
    void setValueAsOneEdit(double value);
    void closeEntry();
    void showFailureNotice(juce::Rectangle<int> where);
    void timerCallback() override;
};

} // namespace omvitz
