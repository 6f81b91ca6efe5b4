#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The framework's own step of its message loop. Its public loop runs once per message manager (its quit
// flag is never cleared), and its timed loop is left out of plug-in builds.
#if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}
#define TZ_DISPATCH_NEXT_MESSAGE juce::detail::dispatchNextMessageOnSystemQueue
#else
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}
#define TZ_DISPATCH_NEXT_MESSAGE juce::dispatchNextMessageOnSystemQueue
#endif

// Synthetic mouse events and snapshots for driving and looking at components in-process, with no window.
namespace controltesting
{

// Delivers every message posted so far, and those they post in turn (a click posts the button's action,
// which posts a dialog's result).
inline void deliverPendingMessages()
{
    while (TZ_DISPATCH_NEXT_MESSAGE(true))
    {
    }
}

inline juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> at, juce::Point<float> downAt,
                                juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                int clicks = 1)
{
    // Each event a millisecond after the last: the slider ignores a wheel event with its predecessor's time.
    static juce::int64 clock = juce::Time::currentTimeMillis();
    const juce::Time now(++clock);
    return juce::MouseEvent(
        juce::Desktop::getInstance().getMainMouseSource(), at, mods, juce::MouseInputSource::defaultPressure,
        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, downAt, now,
        clicks, at != downAt);
}

// Press at `from`, drag to `to` in steps, release there.
inline void drag(juce::Component& c, juce::Point<float> from, juce::Point<float> to,
                 juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    c.mouseDown(mouseAt(c, from, from, mods));
    for (int i = 1; i <= 4; ++i)
        c.mouseDrag(mouseAt(c, from + (to - from) * (static_cast<float>(i) / 4.0f), from, mods));
    c.mouseUp(mouseAt(c, to, from, mods));
}

inline juce::Image snapshot(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, std::max(c.getWidth(), 1), std::max(c.getHeight(), 1), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
    return image;
}

} // namespace controltesting
