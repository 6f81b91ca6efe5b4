/*
 * Runs the snapshot command: it hosts a plug-in on a virtual display with audio running, opens and
 * closes its editor a chosen number of times, captures the window of the next editor as a PNG and
 * prints a JSON report. The output is claimed through SafeWrite before anything is loaded, so an
 * unusable target fails early. The image is written only after the editor, audio and plug-in are
 * torn down and a CLAP's rules are checked.
 */
#include "ClapPlugin.h"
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

struct SnapshotOptions : EditorOptions
{
    juce::String output;
    int reopen = 0; // editors opened and closed, with audio running, before the one that is captured
};

SnapshotOptions parseSnapshotArgs(const juce::StringArray& args)
{
    SnapshotOptions options;
    const auto takeReopen = [&options](const juce::String& arg, Arguments& walk)
    {
        if (arg != "--reopen")
            return false;
        const auto times = redodev::parseStoredNumber(walk.valueOf(arg).toStdString());
        // The number is parsed as a double, so a whole-number check is needed: 3 passes, 2.5 is
        // refused because its floor is 2, and 101 is out of range.
        if (!times || *times < 0.0 || *times > 100.0 || *times != std::floor(*times))
            throw CommandError("--reopen takes a whole number from 0 to 100");
        options.reopen = static_cast<int>(*times);
        return true;
    };
    const auto positional = parseEditorArgs(args, options, takeReopen);
    if (positional.size() != 1)
        throw CommandError("usage: tzstrip snapshot BUNDLE OUT.png [--scale S] [--reopen N] [--set "
                           "ID=VALUE]... [--state FILE]");
    options.output = positional[0];
    return options;
}

} // namespace

int runSnapshot(const juce::StringArray& args)
{
    const auto options = parseSnapshotArgs(args);
    // The target is checked and its temporary file created here. An exception thrown later leaves
    // through the destructor, which removes that temporary file.
    SafeWrite file(juce::File::getCurrentWorkingDirectory().getChildFile(options.output));
    const VirtualDisplay display;
    requireDisplay(display);
    restPointerOffPanel();

    auto loaded = loadForEditor(options);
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
    const auto* clap = asClap(plugin);
    if (clap != nullptr)
        clap->requireRulesKept();

    writePng(image, file);
    auto* report = new juce::DynamicObject();
    // The var holds a counted reference to report, which keeps the raw pointer valid while
    // properties are set on it.
    const juce::var result(report);
    report->setProperty("output", file.target().getFullPathName());
    report->setProperty("width", image.getWidth());
    report->setProperty("height", image.getHeight());
    report->setProperty("reopened", options.reopen);
    report->setProperty("audioBlocks", audio.blocks());
    if (clap != nullptr)
        report->setProperty("host", clap->hostReport());
    std::cout << juce::JSON::toString(result).toStdString() << std::endl;
    return 0;
}

} // namespace tzstrip
