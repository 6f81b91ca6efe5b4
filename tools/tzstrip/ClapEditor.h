#pragma once

#include "ClapPlugin.h"

namespace tzstrip
{

// The window a CLAP's GUI lives in, as a CLAP host gives it: the plug-in's X11 window embedded in this
// editor's own, sized as the plug-in asks, with the plug-in's main-thread work run on a timer while it is
// open.
class ClapEditor final : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    ClapEditor(ClapPlugin& plugin, const clap_plugin_gui& gui);
    ~ClapEditor() override;

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    void setScaleFactor(float scale) override;

private:
    void parentHierarchyChanged() override;
    void timerCallback() override;
    void takeGuiSize();

    ClapPlugin& clap;
    const clap_plugin_gui& gui;
    bool attached = false;
};

} // namespace tzstrip
