/*
 * Turns a script file into a list of UiAction values, one for each line that is neither blank nor
 * a '#' comment. readUiScript splits the file into lines and hands each one to parseLine, which
 * picks a handler by the line's first word. Numeric actions go through numericAction, which fills
 * in left-out defaults and then runs checkNumbers. 'wheel' goes through wheelAction, and the text
 * actions through textAction with its key, typing or modifier checks. Every check throws
 * CommandError, which readUiScript rewraps with the file name and line number, so the first bad
 * line stops the whole read.
 */
#include "UiScript.h"

#include "HostedPlugin.h"
#include "InputFile.h"
#include "shared/StoredNumber.h"

#include <X11/Xlib.h>

#include <cmath>
#include <map>

namespace tzstrip
{
namespace
{
using Kind = UiAction::Kind;

constexpr int defaultButton = 1;
constexpr int lastButton = 3; // left, middle, right: the wheel's buttons have an action of their own
constexpr int defaultNudgeSteps = 10;
constexpr int defaultDragSteps = 20;
constexpr int defaultWheelClicks = 1;
// Caps STEPS for nudge and drag, and COUNT for wheel.
constexpr double mostSteps = 1000.0;
// Ten minutes, the longest a 'wait' may last.
constexpr double longestWaitMs = 600000.0;
// Far enough off the panel for any gesture, near enough that a screen position stays a small integer.
constexpr double farthestCoordinate = 10000.0;
constexpr double farthestNudge = 10000.0; // screen pixels

// What follows an action that takes numbers only: how many it needs, and the defaults of those it may leave
// out.
struct NumbersTaken
{
    Kind kind;
    int required;
    // Defaults fill the trailing optional numbers in order, so an action takes from required to
    // required + defaults.size() numbers.
    std::vector<double> defaults;
};

// Keyed by the action's first word and built once, on the first call. For example, "click" takes X
// and Y and may add a button, which defaults to the left one (1).
const std::map<juce::String, NumbersTaken>& numericActions()
{
    static const std::map<juce::String, NumbersTaken> actions = {
        {"move", {Kind::move, 2, {}}},
        {"nudge", {Kind::nudge, 2, {defaultNudgeSteps}}},
        {"down", {Kind::down, 0, {defaultButton}}},
        {"up", {Kind::up, 0, {defaultButton}}},
        {"click", {Kind::click, 2, {defaultButton}}},
        {"doubleclick", {Kind::doubleClick, 2, {}}},
        {"drag", {Kind::drag, 4, {defaultDragSteps}}},
        {"wait", {Kind::wait, 1, {}}},
    };
    return actions;
}

// The actions that take the rest of their line as text.
const std::map<juce::String, Kind>& textActions()
{
    static const std::map<juce::String, Kind> actions = {
        {"key", Kind::key},   {"type", Kind::type},     {"hold", Kind::hold}, {"release", Kind::release},
        {"shot", Kind::shot}, {"screen", Kind::screen}, {"mark", Kind::mark},
    };
    return actions;
}

// Every number in a script is read by parseStoredNumber; any word it rejects fails the whole line.
double numberIn(const juce::String& word)
{
    const auto number = redodev::parseStoredNumber(word.toStdString());
    if (!number)
        throw CommandError("not a number: " + word.toStdString());
    return *number;
}

// Both ends are allowed: with 1 to 3, the values 1 and 3 pass, while 2.5 and 0 throw.
void requireWhole(double value, double lowest, double highest, const char* what)
{
    if (value != std::floor(value) || value < lowest || value > highest)
        throw CommandError(std::string(what) + " must be a whole number from " +
                           juce::String(lowest).toStdString() + " to " + juce::String(highest).toStdString());
}

// Only the size is limited here, so a coordinate may have a fraction, unlike STEPS or a button.
void requireWithin(double value, double farthest, const char* what)
{
    if (std::abs(value) > farthest)
        throw CommandError(std::string(what) + " must be within " + juce::String(farthest).toStdString() +
                           " of 0");
}

void checkCoordinates(const std::vector<double>& numbers, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        requireWithin(numbers[i], farthestCoordinate, "a canvas coordinate");
}

// Runs after the defaults are filled in, so n has all required + defaults.size() entries and every
// index read here exists: n[2] of a nudge is its STEPS even when the script left it out. Kinds not
// listed fall to default and pass, since wheel is checked in wheelAction.
void checkNumbers(Kind kind, const std::vector<double>& n)
{
    switch (kind)
    {
    case Kind::move:
    case Kind::doubleClick:
        checkCoordinates(n, 2);
        break;
    case Kind::nudge:
        requireWhole(n[0], -farthestNudge, farthestNudge, "a nudge's DX");
        requireWhole(n[1], -farthestNudge, farthestNudge, "a nudge's DY");
        requireWhole(n[2], 1.0, mostSteps, "STEPS");
        break;
    case Kind::down:
    case Kind::up:
        requireWhole(n[0], 1.0, lastButton, "the button");
        break;
    case Kind::click:
        checkCoordinates(n, 2);
        requireWhole(n[2], 1.0, lastButton, "the button");
        break;
    case Kind::drag:
        checkCoordinates(n, 4);
        requireWhole(n[4], 1.0, mostSteps, "STEPS");
        break;
    case Kind::wait:
        requireWhole(n[0], 0.0, longestWaitMs, "MS");
        break;
    default:
        break;
    }
}

UiAction numericAction(const NumbersTaken& taken, const juce::StringArray& words)
{
    const int given = words.size() - 1;
    const int most = taken.required + static_cast<int>(taken.defaults.size());
    // For move, required and most are both 2, so the message reads "takes 2 numbers"; for click,
    // it reads "takes 2 to 3 numbers".
    if (given < taken.required || given > most)
        throw CommandError("'" + words[0].toStdString() + "' takes " +
                           (taken.required == most
                                ? std::to_string(most)
                                : std::to_string(taken.required) + " to " + std::to_string(most)) +
                           " numbers");
    UiAction action;
    action.kind = taken.kind;
    for (int i = 1; i <= given; ++i)
        action.numbers.push_back(numberIn(words[i]));
    // Defaults cover only the positions the script left out. "click 10 20" has given 2, so the
    // loop starts at default 0 and adds button 1, giving {10, 20, 1}; "click 10 20 3" starts at
    // index 1 and adds none.
    for (auto i = static_cast<std::size_t>(given - taken.required); i < taken.defaults.size(); ++i)
        action.numbers.push_back(taken.defaults[i]);
    checkNumbers(action.kind, action.numbers);
    return action;
}

UiAction wheelAction(const juce::StringArray& words)
{
    // Accepts wheel X Y up|down with an optional COUNT, that is four or five words; the direction
    // is kept as text rather than as a number.
    if (words.size() < 4 || words.size() > 5 || (words[3] != "up" && words[3] != "down"))
        throw CommandError("'wheel' takes X Y up|down [COUNT]");
    UiAction action;
    action.kind = Kind::wheel;
    action.numbers = {numberIn(words[1]), numberIn(words[2]),
                      words.size() == 5 ? numberIn(words[4]) : double(defaultWheelClicks)};
    action.text = words[3];
    checkCoordinates(action.numbers, 2);
    requireWhole(action.numbers[2], 1.0, mostSteps, "COUNT");
    return action;
}

// Spaces are refused because a spec names a single chord. keysOfSpec turns "ctrl+z" into
// {"Control_L", "z"}.
void checkKeySpec(const juce::String& spec)
{
    if (spec.isEmpty() || spec.containsAnyOf(" \t"))
        throw CommandError("'key' takes one key, such as Return or ctrl+z");
    const auto keys = keysOfSpec(spec);
    // keysOfSpec leaves the last piece as written, so an empty last piece means the spec ended in
    // '+'.
    if (keys[keys.size() - 1].isEmpty())
        throw CommandError("no key after the modifiers in " + spec.toStdString());
    // An empty piece before the last means a word that modifierKey did not recognise.
    if (keys.contains(juce::String()))
        throw CommandError("not a modifier in " + spec.toStdString() + " (shift, ctrl or alt)");
    // Every name, the modifiers' included, must be one Xlib knows, so a misspelt key fails while
    // the script is read.
    for (const auto& key : keys)
        if (XStringToKeysym(key.toRawUTF8()) == NoSymbol)
            throw CommandError("not an X keysym name: " + key.toStdString());
}

void checkTyped(const juce::String& text)
{
    // Space through tilde only. XTestInput::typeCharacter uses each character's code as its
    // keysym, which holds for these characters.
    constexpr juce::juce_wchar firstPrintable = ' ', lastPrintable = '~';
    for (const auto c : text)
        if (c < firstPrintable || c > lastPrintable)
            throw CommandError("'type' takes printable ASCII characters only");
}

UiAction textAction(Kind kind, const juce::String& word, const juce::String& rest)
{
    UiAction action;
    action.kind = kind;
    // Only 'type' keeps its text as written, so its leading and trailing spaces are typed; every
    // other action's text is trimmed.
    action.text = kind == Kind::type ? rest : rest.trim();
    if (action.text.isEmpty())
        throw CommandError("'" + word.toStdString() + "' needs an argument");
    if (kind == Kind::key)
        checkKeySpec(action.text);
    else if (kind == Kind::type)
        checkTyped(action.text);
    else if ((kind == Kind::hold || kind == Kind::release) && modifierKey(action.text).isEmpty())
        throw CommandError("'" + word.toStdString() + "' takes shift, ctrl or alt");
    return action;
}

// The text after the action's name and the one space or tab that ends it.
juce::String restOfLine(const juce::String& line, const juce::String& word)
{
    // readUiScript trimmed the start of the line, so the line begins with the word; this skips the
    // word and one separator. With "type  a", the rest is " a" and the second space is typed. A
    // bare "type" leaves nothing, which textAction rejects.
    return line.substring(word.length() + 1);
}

UiAction parseLine(const juce::String& line)
{
    juce::StringArray words;
    // Runs of spaces or tabs leave empty tokens, hence the removal. Blank lines never reach here,
    // so words[0] is the action's name.
    words.addTokens(line, " \t", "");
    words.removeEmptyStrings();
    const auto word = words[0];
    if (const auto numeric = numericActions().find(word); numeric != numericActions().end())
        return numericAction(numeric->second, words);
    if (word == "wheel")
        return wheelAction(words);
    // Text actions get the raw rest of the line rather than the tokens, so the spaces inside it
    // survive.
    if (const auto text = textActions().find(word); text != textActions().end())
        return textAction(text->second, word, restOfLine(line, word));
    throw CommandError("unknown action '" + word.toStdString() + "'");
}
} // namespace

std::vector<UiAction> readUiScript(const juce::File& script)
{
    auto lines = juce::StringArray::fromLines(InputFile(script, "script").readAll().toString());
    std::vector<UiAction> actions;
    for (int i = 0; i < lines.size(); ++i)
    {
        // The end keeps its spaces and tabs so a 'type' line can end in them; only a CR or LF left
        // there is cut.
        const auto line = lines[i].trimStart().trimCharactersAtEnd("\r\n");
        // '#' marks a comment only as the first character after leading whitespace; a '#' later on
        // a line belongs to the action.
        if (line.trim().isEmpty() || line.startsWith("#"))
            continue;
        try
        {
            auto action = parseLine(line);
            // The stored line drops trailing whitespace, even when the parsed text keeps it.
            action.line = line.trimEnd();
            actions.push_back(std::move(action));
        }
        catch (const CommandError& e)
        {
            // i + 1 is the line's 1-based number in the file, counting the skipped lines as well.
            throw CommandError(script.getFileName().toStdString() + " line " + std::to_string(i + 1) + ": " +
                               e.what());
        }
    }
    return actions;
}

juce::StringArray keysOfSpec(const juce::String& spec)
{
    // Every piece but the last is a modifier. An unknown one becomes the empty string, which
    // checkKeySpec rejects.
    auto keys = juce::StringArray::fromTokens(spec, "+", "");
    for (int i = 0; i < keys.size() - 1; ++i)
        keys.set(i, modifierKey(keys[i]));
    return keys;
}

juce::String modifierKey(const juce::String& modifier)
{
    // The left-hand keys stand for each modifier. Any other word, including an already mapped name
    // such as "Shift_L", gives empty.
    static const std::map<juce::String, juce::String> keys = {
        {"shift", "Shift_L"}, {"ctrl", "Control_L"}, {"alt", "Alt_L"}};
    const auto found = keys.find(modifier);
    return found != keys.end() ? found->second : juce::String();
}

} // namespace tzstrip
