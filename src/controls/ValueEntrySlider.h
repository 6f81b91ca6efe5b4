#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace omvitz
{

// A slider with an Alt- or Ctrl-click toggle between the default and the last value, an optional reversed
// vertical drag and wheel, fine adjustment with Shift held while dragging, and a typed-value box opened by a
// double-click (k as thousands marker, comma or point as decimal point). Every change a person makes is one
// edit for the host: a drag, a typed value, a default toggle, a burst of wheel steps. Pop-up-menu gestures
// (a right click) never move it. Message thread only.
class ValueEntrySlider : public juce::Slider, private juce::Timer
{
public:
    static constexpr double fineDragShare = 0.1; // of the pointer's travel, while Shift is held
    static constexpr double wheelShare = 0.15;   // of the whole travel per wheel notch
    static constexpr int wheelBurstMs = 400;     // wheel steps closer together than this are one edit
    static constexpr int entryBoxHeight = 16;
    static constexpr int entryBoxMinWidth = 54;
    static constexpr float entryFontHeight = 12.0f;

    ValueEntrySlider();
    ~ValueEntrySlider() override;

    bool reverseDrag = false;
    bool altToggleEnabled = false;
    bool atDefault = false;
    double defaultValue = 0.0;
    double savedValue = 0.0;

    // Where the value pop-up shows the value in other terms than the slider's own (a pulled threshold, say),
    // the owner maps a typed number from those terms back to a slider value; as shown by default.
    std::function<double(double shown)> valueFromShown = [](double shown) { return shown; };

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // The typed-value box while it is open (for the owner's tests and layout), else nullptr.
    juce::TextEditor* entryEditor() const { return entryBox.get(); }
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

    std::unique_ptr<juce::TextEditor> entryBox;
    juce::String entryOpenedWith;
    std::unique_ptr<DismissListener> dismissListener;
    juce::WeakReference<juce::Component> dismissTarget;
    std::unique_ptr<ScopedDragNotification> wheelEdit;
    juce::Time lastWheelTime;
    juce::Point<float> lastPointer; // where the pointer was at the last press or drag event
    juce::Point<float> dragPointer; // where the drag has taken the value, Shift's fine steps included

    static bool isDefaultClick(const juce::ModifierKeys& mods);
    juce::MouseEvent mirrored(const juce::MouseEvent& e) const;
    void toggleDefault();
    void setValueAsOneEdit(double value);
    void closeEntry();
    void timerCallback() override;
};

} // namespace omvitz
