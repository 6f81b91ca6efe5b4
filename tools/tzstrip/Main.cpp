/*
 * Entry point of the command-line tool: it gathers the arguments, answers --help, -h or no
 * arguments with the usage text, and otherwise hands the remaining arguments to the command named
 * first. A CommandError from any command is printed on standard error after "tzstrip:" and becomes
 * exit status 1.
 */
#include "Commands.h"
#include "HostedPlugin.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
constexpr const char* usage =
    "usage: tzstrip info BUNDLE\n"
    "       tzstrip render BUNDLE [IN.wav] OUT.wav [--set ID=VALUE]... [--key KEY.wav]\n"
    "                      [--rate HZ] [--block N] [--mono] [--bypass] [--bypass-at SECONDS]... [--quiet]\n"
    "                      [--overwrite] [--oversampling 1|2|4]\n"
    "                      [--state IN.STATE] [--preset IN.tzpreset] [--save-state OUT.STATE]\n"
    "       tzstrip curves DIR\n"
    "       tzstrip snapshot BUNDLE OUT.png [--scale S] [--reopen N] [--set ID=VALUE]...\n"
    "                        [--state IN.STATE]\n"
    "       tzstrip ui BUNDLE SCRIPT [--scale S] [--set ID=VALUE]... [--state IN.STATE]\n"
    "BUNDLE is a .vst3 or .lv2 bundle, or a .clap file for every command but ui. STATE is the state a\n"
    "host of the format saves: a .vstpreset for a VST3, Turtle text for an LV2, the state bytes for a CLAP.\n";
}

int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    // No option takes "--help" or "-h" as its value, so either one anywhere asks for the usage.
    if (args.isEmpty() || args.contains("--help") || args.contains("-h"))
    {
        std::cout << usage;
        // No arguments at all is a usage error with status 2; an explicit request for help
        // succeeds with 0.
        return args.isEmpty() ? 2 : 0;
    }

    // JUCE's GUI and message machinery are set up only once a command is run, and torn down when
    // main returns.
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto command = args[0];
    // Each command sees only its own arguments, without its name.
    args.remove(0);
    try
    {
        if (command == "info")
            return tzstrip::runInfo(args);
        if (command == "render")
            return tzstrip::runRender(args);
        if (command == "curves")
            return tzstrip::runCurves(args);
        if (command == "snapshot")
            return tzstrip::runSnapshot(args);
        if (command == "ui")
            return tzstrip::runUi(args);
        throw tzstrip::CommandError("unknown command '" + command.toStdString() + "' (try --help)");
    }
    catch (const tzstrip::CommandError& e)
    {
        std::cerr << "tzstrip: " << e.what() << std::endl;
        return 1;
    }
}
