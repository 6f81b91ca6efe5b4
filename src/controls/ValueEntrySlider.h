#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace omvitz
{

// A slider with an Alt-click toggle between the default and the last value, an optional reversed vertical
// drag and wheel, and a typed-value box opened by a double-click (k as thousands marker, comma or point as
// decimal point). Pop-up-menu gestures (a right click) never move it. Message thread only.
class ValueEntrySlider : public juce::Slider
{
public:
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
    std::unique_ptr<DismissListener> dismissListener;
    juce::WeakReference<juce::Component> dismissTarget;

    juce::MouseEvent mirrored(const juce::MouseEvent& e) const;
    void closeEntry();
};

} // namespace omvitz
