#include "Commands.h"
#include "EditorHost.h"
#include "HostedPlugin.h"
#include "SafeWrite.h"
#include "VirtualDisplay.h"
#include "shared/StoredNumber.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

namespace tzstrip
{
namespace
{
constexpr int reopenWaitMs = 300;

struct SnapshotOptions
{
    juce::String bundle;
    juce::String output;
    std::optional<double> scale;
    int reopen = 0; // editors opened and closed, with audio running, before the one that is captured
    juce::String state;
    std::vector<std::pair<juce::String, juce::String>> settings;
};

SnapshotOptions parseSnapshotArgs(const juce::StringArray& args)
{
    SnapshotOptions options;
    juce::StringArray positional;
    for (Arguments walk(args); walk.more();)
    {
        const auto arg = walk.next();
        const auto next = [&] { return walk.valueOf(arg); };
        if (arg == "--scale")
        {
            const auto scale = redodev::parseStoredNumber(next().toStdString());
            if (!scale || *scale < 1.0 || *scale > 2.0)
                throw CommandError("--scale takes a factor from 1 to 2");
            options.scale = *scale;
        }
        else if (arg == "--reopen")
        {
            const auto times = redodev::parseStoredNumber(next().toStdString());
            if (!times || *times < 0.0 || *times > 100.0 || *times != std::floor(*times))
                throw CommandError("--reopen takes a whole number from 0 to 100");
            options.reopen = static_cast<int>(*times);
        }
        else if (arg == "--state")
            options.state = next();
        else if (arg == "--set")
            options.settings.push_back(parseSetting(next()));
        else if (arg.startsWith("--"))
            throw CommandError("unknown option " + arg.toStdString());
        else
            positional.add(arg);
    }
    if (positional.size() != 2)
        throw CommandError("usage: tzstrip snapshot BUNDLE OUT.png [--scale S] [--reopen N] [--set "
                           "ID=VALUE]... [--state FILE]");
    options.bundle = positional[0];
    options.output = positional[1];
    return options;
}

} // namespace

int runSnapshot(const juce::StringArray& args)
{
    const auto options = parseSnapshotArgs(args);
    SafeWrite file(juce::File::getCurrentWorkingDirectory().getChildFile(options.output));
    const VirtualDisplay display;
    requireDisplay(display);
    restPointerOffPanel();

    auto loaded = loadForEditor(options.bundle, options.state, options.settings);
    auto& plugin = *loaded.instance;
    AudioRunner audio(plugin);
    for (int i = 0; i < options.reopen; ++i)
        openEditor(plugin, options.scale, reopenWaitMs).reset();
    auto editor = openEditor(plugin, options.scale, editorPaintWaitMs);

    const auto window = windowOf(*editor);
    const auto area = editor->getPeer()->getBounds();
    const auto image = grabWindow(window, area.getWidth(), area.getHeight());
    editor.reset();
    audio.stop();
    plugin.releaseResources();

    writePng(image, file);
    auto* report = new juce::DynamicObject();
    const juce::var result(report);
    report->setProperty("output", file.target().getFullPathName());
    report->setProperty("width", image.getWidth());
    report->setProperty("height", image.getHeight());
    report->setProperty("reopened", options.reopen);
    report->setProperty("audioBlocks", audio.blocks());
    std::cout << juce::JSON::toString(result).toStdString() << std::endl;
    return 0;
}

} // namespace tzstrip
