/*
 * Holds an A/B comparison's active slot and waiting setting behind a mutex, and converts them to
 * and from the COMPARE element of a saved state. contents and restore copy the whole Contents out
 * or in under the lock. toElement builds its tree from such a copy, so the lock is not held while
 * the tree is built. fromElement is static and touches no slots; callers hand its result to
 * restore.
 */
#include "processor/CompareSlots.h"

#include "shared/StoredNumber.h"

#include <cmath>

namespace omvitz
{
namespace
{
const juce::Identifier activeAttribute("active");
const juce::Identifier paramType("PARAM");
const juce::Identifier idAttribute("id");
const juce::Identifier valueAttribute("value");
} // namespace

CompareSlots::Contents CompareSlots::contents() const
{
    // Returns a copy, so a caller keeps a consistent snapshot even if another thread calls restore
    // afterwards.
    const std::lock_guard<std::mutex> held(lock);
    return slots;
}

void CompareSlots::restore(Contents c)
{
    const std::lock_guard<std::mutex> held(lock);
    slots = std::move(c);
}

juce::ValueTree CompareSlots::toElement() const
{
    const auto c = contents();
    // No waiting setting means the comparison was never used, so the state gets an invalid tree
    // and no element.
    if (!c.waiting)
        return {};
    juce::ValueTree element(elementType);
    element.setProperty(activeAttribute, nameOf(c.active), nullptr);
    for (const auto& [id, value] : *c.waiting)
    {
        juce::ValueTree param(paramType);
        param.setProperty(idAttribute, id, nullptr);
        param.setProperty(valueAttribute, value, nullptr);
        element.appendChild(param, nullptr);
    }
    return element;
}

// Values that are not plain finite numbers are left out: the setting then keeps what is live for them.
CompareSlots::Contents CompareSlots::fromElement(const juce::ValueTree& element,
                                                 const std::function<bool(const juce::String&)>& isKnown)
{
    if (!element.hasType(elementType))
        return {};
    const auto active = element.getProperty(activeAttribute).toString();
    // The match is case-sensitive: any other text, including a lower-case "a", makes the whole
    // element read as a comparison not yet used.
    if (active != "A" && active != "B")
        return {};
    Setting waiting;
    for (const auto& param : element)
    {
        const auto id = param.getProperty(idAttribute).toString();
        const auto value = redodev::storedNumber(param.getProperty(valueAttribute));
        // Each bad child is skipped on its own: a wrong type, an unknown ID, or a value
        // storedNumber cannot read or that is not finite. The remaining children still load.
        if (param.hasType(paramType) && isKnown(id) && value && std::isfinite(*value))
            waiting.emplace(id, static_cast<float>(*value));
    }
    return {active == "A" ? Slot::a : Slot::b, std::move(waiting)};
}

} // namespace omvitz
