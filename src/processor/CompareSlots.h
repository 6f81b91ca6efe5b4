#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace omvitz
{

// Every control's value in its own units (dB, Hz, ms, ratio, 0 or 1, a choice's index), by parameter ID.
using Setting = std::map<juce::String, float>;

// The two settings of an A/B comparison. The parameters hold the active one; the other waits here until the
// person switches. It travels with the host's session as one element of the state: "COMPARE", whose "active"
// attribute names the live setting ("A" or "B") and whose PARAM children hold the waiting one. Readers that
// know no comparison pass over the element. Before the first switch or copy there is no waiting setting and
// no element. The host's state functions may run on any thread: the slots are read and written under a lock
// of their own, never taken on the audio thread.
class CompareSlots
{
public:
    enum class Slot
    {
        a,
        b
    };

    struct Contents
    {
        Slot active = Slot::a;
        std::optional<Setting> waiting;
    };

    static constexpr const char* elementType = "COMPARE";

    Contents contents() const;
    void restore(Contents c);
    Slot active() const { return contents().active; }

    // The element for a state, or an invalid tree before the comparison was first used.
    juce::ValueTree toElement() const;
    // The comparison a state's element holds; an invalid or broken element gives a comparison not yet used.
    // Only the parameters isKnown takes are kept, each with the value of the first PARAM naming it.
    static Contents fromElement(const juce::ValueTree& element,
                                const std::function<bool(const juce::String&)>& isKnown);

    static const char* nameOf(Slot slot) { return slot == Slot::a ? "A" : "B"; }
    static Slot other(Slot slot) { return slot == Slot::a ? Slot::b : Slot::a; }

private:
    mutable std::mutex lock;
    Contents slots;
};

} // namespace omvitz
