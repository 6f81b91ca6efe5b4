#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <string>
#include <vector>

// What a host hears of a processor's parameters: each value change and each begin and end of a gesture, in
// order, by parameter name.
class GestureLog : public juce::AudioProcessorListener
{
public:
    explicit GestureLog(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~GestureLog() override { processor.removeListener(this); }
    GestureLog(const GestureLog&) = delete;
    GestureLog& operator=(const GestureLog&) = delete;

    std::vector<std::string> events; // "begin NAME", "set NAME", "end NAME"

    void clear() { events.clear(); }

    // The value changes heard while no gesture of that parameter was open, and gestures left open.
    std::vector<std::string> outsideGestures() const
    {
        std::map<std::string, int> open;
        std::vector<std::string> faults;
        for (const auto& e : events)
        {
            const auto space = e.find(' ');
            const auto kind = e.substr(0, space);
            const auto name = e.substr(space + 1);
            if (kind == "begin")
                ++open[name];
            else if (kind == "end")
                --open[name];
            else if (open[name] <= 0)
                faults.push_back(e);
        }
        for (const auto& [name, count] : open)
            if (count != 0)
                faults.push_back("open " + name);
        return faults;
    }

    int count(const std::string& event) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e == event ? 1 : 0;
        return n;
    }

private:
    juce::AudioProcessor& processor;

    std::string nameOf(int index) const
    {
        return processor.getParameters()[index]->getName(64).toStdString();
    }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        events.push_back("set " + nameOf(index));
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        events.push_back("begin " + nameOf(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.push_back("end " + nameOf(index));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};
