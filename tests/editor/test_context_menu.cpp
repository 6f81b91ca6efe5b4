// The right-click menu: what it offers in each situation, what its entries do, the save-preset dialog, the
// editor settings it writes, and what happens when the editor goes while the menu or the dialog is open.
#include "ControlTesting.h"
#include "TempHome.h"
#include "editor/EditorSettings.h"
#include "editor/TZEditor.h"
#include "processor/TZStripProcessor.h"
#include "shared/DesignSettings.h"
#include "shared/PresetFiles.h"
#include "tzstrip/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using omvitz::MenuEntry;

namespace
{
// One line per entry: "---" a separator, "# text" a header, "> text" a sub-menu, an item by its text with
// " [x]" when ticked and " (disabled)" when greyed out.
std::vector<std::string> lines(const std::vector<MenuEntry>& entries)
{
    // Each entry becomes exactly one string and sub-menus are not opened, so a sub-menu's contents
    // are compared through subMenu() instead.
    std::vector<std::string> out;
    for (const auto& e : entries)
    {
        switch (e.kind)
        {
        case MenuEntry::Kind::separator:
            out.emplace_back("---");
            break;
        case MenuEntry::Kind::header:
            out.push_back("# " + e.text.toStdString());
            break;
        case MenuEntry::Kind::subMenu:
            out.push_back("> " + e.text.toStdString());
            break;
        case MenuEntry::Kind::item:
            // A ticked and greyed-out item reads "text [x] (disabled)": the tick mark always comes
            // before the disabled mark, and the expected lists are written in that order.
            out.push_back(e.text.toStdString() + (e.ticked ? " [x]" : "") + (e.enabled ? "" : " (disabled)"));
            break;
        }
    }
    return out;
}

// The entry at a path of texts: sub-menus by name, and a header narrows the search to the entries after it
// ("Meter/Output/RMS").
const MenuEntry* find(const std::vector<MenuEntry>& entries, const juce::StringArray& path, size_t from = 0)
{
    // Searches from index `from` and returns the first entry whose text matches; an item that
    // matches while more of the path is left does not end the search, which goes on to later
    // entries, and nullptr comes back when nothing fits.
    for (size_t i = from; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        // A separator never matches, whatever text it carries.
        if (e.text != path[0] || e.kind == MenuEntry::Kind::separator)
            continue;
        if (path.size() == 1)
            return &e;
        juce::StringArray rest(path);
        rest.remove(0);
        // A header is not a container: the search goes on in the same flat list after it, so
        // "Meter/Output/RMS" skips the RMS under "# Input" and lands on the first RMS after "#
        // Output".
        if (e.kind == MenuEntry::Kind::header)
            return find(entries, rest, i + 1);
        // A sub-menu restarts the search at the first of its own children.
        if (e.kind == MenuEntry::Kind::subMenu)
            return find(e.children, rest);
    }
    return nullptr;
}

// The result refers into `menu`, so it is only valid while that vector lives; a temporary passed
// in lasts to the end of the full expression, which is why callers either use the result at once
// or copy it.
const std::vector<MenuEntry>& subMenu(const std::vector<MenuEntry>& menu, const char* name)
{
    // A static empty list gives a reference that stays valid when the name is missing, so lines()
    // of it is simply empty.
    static const std::vector<MenuEntry> none;
    const auto* e = find(menu, {name});
    return e != nullptr ? e->children : none;
}

// The dialogs and the menu are windows of their own: these tests draw on a virtual display.
struct ContextMenu : testing::Test
{
    // One display serves the whole suite: it is created before the first test and destroyed after
    // the last.
    static inline std::unique_ptr<tzstrip::VirtualDisplay> display;
    static void SetUpTestSuite()
    {
        display = std::make_unique<tzstrip::VirtualDisplay>();
        tzstrip::VirtualDisplay::ignoreXErrors();
    }
    static void TearDownTestSuite() { display.reset(); }
    // Every test stops at once when no display could be started, instead of failing later on a
    // window call.
    void SetUp() override { ASSERT_TRUE(display->isReady()) << "no display, and Xvfb did not start"; }

    // Members are built in this order and destroyed in reverse: the framework is up before
    // anything else exists, the temporary home is in place before the processor and editor read or
    // write settings, and the editor, declared last, goes before the processor it refers to.
    const juce::ScopedJuceInitialiser_GUI juce;
    TempHome home;
    TZStripProcessor processor;
    std::unique_ptr<TZEditor> editor = std::make_unique<TZEditor>(processor);

    // Passing true adds the Design section at the end of the main menu, as the first test shows.
    std::vector<MenuEntry> menu(bool shift = false) { return editor->contextMenu(shift); }

    // Runs an entry's action as the framework does, from the entries of a menu built now.
    void choose(const juce::String& path)
    {
        // The menu is built with the extra section so Design entries can be reached, and the
        // entries are kept in a local vector so the action runs while its menu still exists.
        const auto entries = menu(true);
        const auto* e = find(entries, juce::StringArray::fromTokens(path, "/", {}));
        ASSERT_NE(e, nullptr) << path;
        // A path that names a header or sub-menu with no action fails here rather than calling an
        // empty function.
        ASSERT_TRUE(e->action != nullptr) << path;
        e->action();
    }

    float value(const char* id) const
    {
        // Reads the normalised value and converts it back through the parameter's own range, so
        // tests compare values such as 3300 or -2 directly.
        return processor.state.getParameter(id)->convertFrom0to1(
            processor.state.getParameter(id)->getValue());
    }
    void set(const char* id, float plain)
    {
        auto* p = processor.state.getParameter(id);
        // Converts the plain value into the 0..1 range and notifies the host, as a user edit
        // would.
        p->setValueNotifyingHost(p->convertTo0to1(plain));
    }

    juce::File settingsFile() const { return home.path().getChildFile("OMVI Audio/Ondrel Channel.settings"); }
    // What the settings file on disk holds for a key ("" when absent).
    juce::String onDisk(const char* key) const
    {
        // A missing or unparsable file gives null and so "", and the first VALUE element with the
        // key wins.
        const auto xml = juce::parseXML(settingsFile());
        if (xml == nullptr)
            return {};
        for (auto* v : xml->getChildWithTagNameIterator("VALUE"))
            if (v->getStringAttribute("name") == key)
                return v->getStringAttribute("val");
        return {};
    }

    // A key reaching the dialog as it reaches the focused window.
    void press(int key)
    {
        // Only valid while the dialog is open: a null dialog would be dereferenced. The key goes
        // straight to the dialog's keyPressed, without the focus system choosing a target.
        juce::Component& dialog = *editor->presetDialog();
        dialog.keyPressed(juce::KeyPress(key));
    }

    static void deliverQueuedMessages() { controltesting::deliverPendingMessages(); }
    static juce::Component* topModal()
    {
        // Index 0 is the frontmost modal component; null when nothing is modal.
        return juce::ModalComponentManager::getInstance()->getModalComponent(0);
    }
};

TEST_F(ContextMenu, TheMainMenuListsItsSectionsWithTheVersionInTheHeader)
{
    const std::vector<std::string> expected{"# Ondrel Channel  v1.2.4",
                                            "---",
                                            "Undo (disabled)",
                                            "Redo (disabled)",
                                            "---",
                                            "> Presets",
                                            "> Compare A/B",
                                            "---",
                                            "> Size",
                                            "---",
                                            "Force Mono",
                                            "> Oversampling",
                                            "---",
                                            "> Meter",
                                            "---",
                                            "Manual..."};
    // Without the extra flag the menu ends at "Manual...".
    EXPECT_EQ(lines(menu()), expected);

    auto withDesign = expected;
    // The extra section is a separator and a Design sub-menu appended after everything else.
    withDesign.insert(withDesign.end(), {"---", "> Design"});
    EXPECT_EQ(lines(menu(true)), withDesign);
    EXPECT_EQ(lines(subMenu(menu(true), "Design")),
              (std::vector<std::string>{"Design Mode", "Reset Layout"}));

    // Design mode is a process-wide setting, so it is switched off again here; left on, it would
    // show as ticked in later tests.
    redodev::DesignSettings::get().setDesignMode(true);
    EXPECT_EQ(lines(subMenu(menu(true), "Design"))[0], "Design Mode [x]");
    redodev::DesignSettings::get().setDesignMode(false);
}

TEST_F(ContextMenu, ThePresetsMenuFollowsTheStartupDefaultAndTheUserPresets)
{
    // With no startup default saved, Clear is greyed out; the five factory presets follow the
    // second separator.
    const std::vector<std::string> factoryPart{"Save Preset...",
                                               "---",
                                               "Save Current as Startup Default",
                                               "Clear Startup Default (disabled)",
                                               "---",
                                               "Init (Flat)",
                                               "Vocal",
                                               "Drums Punch",
                                               "Bass",
                                               "Mix Glue"};
    EXPECT_EQ(lines(subMenu(menu(), "Presets")), factoryPart);

    // After saving a startup default and five user presets the list grows by six: a separator and
    // the five names. The factory part holds ten lines, so the separator is at index 10 and the
    // user presets start at 11.
    choose("Presets/Save Current as Startup Default");
    for (const auto* name : {"Kick", "Snare", "Lead Vox", "Room.mics", "Bus"})
        processor.savePreset(name);
    auto presets = lines(subMenu(menu(), "Presets"));
    ASSERT_EQ(presets.size(), factoryPart.size() + 6);
    EXPECT_EQ(presets[3], "Clear Startup Default");
    EXPECT_EQ(presets[10], "---");
    std::vector<std::string> users(presets.begin() + 11, presets.end());
    // Sorted because the menu keeps the folder's order, which the test does not fix; "Room.mics"
    // shows a name keeps its inner dot.
    std::sort(users.begin(), users.end()); // the folder's own order
    EXPECT_EQ(users, (std::vector<std::string>{"Bus", "Kick", "Lead Vox", "Room.mics", "Snare"}));

    // Clearing deletes the startup default file, and the entry greys out again.
    choose("Presets/Clear Startup Default");
    EXPECT_FALSE(TZStripProcessor::startupDefaultFile().exists());
    EXPECT_EQ(lines(subMenu(menu(), "Presets"))[3], "Clear Startup Default (disabled)");
}

TEST_F(ContextMenu, TicksFollowTheSizeTheMeterSourceTheReadoutAndForceMono)
{
    const std::vector<std::pair<float, std::string>> sizes{
        {1.0f, "100 %"}, {1.25f, "125 %"}, {1.5f, "150 %"}, {1.75f, "175 %"}, {2.0f, "200 %"}};
    // The host's scale factor changes how large the window is shown but not the ticked Size nor
    // the editor's own width, which stays 470 times the Size: 1.5 gives 705.
    for (const float hostScale : {1.0f, 1.5f}) // a host showing the window larger leaves the Size as it is
        for (const auto& [scale, ticked] : sizes)
        {
            editor->applyScale(scale);
            editor->setScaleFactor(hostScale);
            std::vector<std::string> expected;
            for (const auto& [s, text] : sizes)
                expected.push_back(text + (text == ticked ? " [x]" : ""));
            EXPECT_EQ(lines(subMenu(menu(), "Size")), expected) << scale << " " << hostScale;
            EXPECT_EQ(editor->getWidth(), juce::roundToInt(470 * scale))
                << "the host's scale is the window's";
        }
    // The host scale is set back so the remaining checks run at 1.
    editor->setScaleFactor(1.0f);

    // Source 0 output peak, 1 output RMS, 2 input peak, 3 input RMS.
    const std::vector<std::pair<const char*, int>> sources{
        {"Meter/Input/Peak", 2}, {"Meter/Input/RMS", 3}, {"Meter/Output/Peak", 0}, {"Meter/Output/RMS", 1}};
    // Every choice also writes the source number to the settings file at once.
    for (const auto& [path, source] : sources)
    {
        choose(path);
        const auto meter = subMenu(menu(), "Meter");
        std::vector<std::string> expected{"# Input", "Peak", "RMS", "# Output",
                                          "Peak",    "RMS",  "---", "Show dB value"};
        expected[source >= 2 ? source - 1 : source + 4] += " [x]";
        EXPECT_EQ(lines(meter), expected) << path;
        EXPECT_EQ(onDisk("meterSource"), juce::String(source)) << path;
    }

    // The readout toggle is ticked and stored on disk as "1".
    choose("Meter/Show dB value");
    EXPECT_EQ(lines(subMenu(menu(), "Meter")).back(), "Show dB value [x]");
    EXPECT_EQ(onDisk("showMeterValue"), "1");

    EXPECT_EQ(lines(menu())[10], "Force Mono");
    choose("Force Mono");
    EXPECT_EQ(value("forceMono"), 1.0f);
    EXPECT_EQ(lines(menu())[10], "Force Mono [x]");
    choose("Force Mono");
    EXPECT_EQ(value("forceMono"), 0.0f);
}

// The oversampling the strip runs at is ticked; choosing another sets it and tells the host that the state
// it would save has changed (no parameter did), so that the host offers to save the session.
TEST_F(ContextMenu, OversamplingIsChosenFromTheMenuAndTheHostHearsOfIt)
{
    // Counts only the change notices flagged as non-parameter state; parameter callbacks are
    // ignored.
    struct StateChanges : juce::AudioProcessorListener
    {
        int count = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            count += details.nonParameterStateChanged ? 1 : 0;
        }
    } host;
    processor.addListener(&host);
    // The entry texts put this character after the factor; it is built from UTF-8 bytes so the
    // texts compare byte for byte.
    const auto times = juce::String(juce::CharPointer_UTF8("\xc3\x97")).toStdString();
    const std::vector<std::pair<int, std::string>> choices{
        {1, "1" + times + " (off)"}, {2, "2" + times}, {4, "4" + times}};
    // Each choice differs from the one before it, so each must bring exactly one notice.
    for (const auto& [factor, chosen] : {choices[1], choices[0], choices[2]})
    {
        const int before = host.count;
        choose("Oversampling/" + juce::String(chosen));
        EXPECT_EQ(processor.oversampling(), factor);
        EXPECT_EQ(host.count, before + 1) << chosen;
        std::vector<std::string> expected;
        for (const auto& [f, text] : choices)
            expected.push_back(text + (f == factor ? " [x]" : ""));
        EXPECT_EQ(lines(subMenu(menu(), "Oversampling")), expected);
    }
    const int before = host.count;
    // Choosing the factor already in use sends no notice.
    choose("Oversampling/" + juce::String(choices[2].second)); // already so: nothing to tell
    EXPECT_EQ(host.count, before);
    // The listener is a local object, so it is removed before it goes out of scope while the
    // processor lives on.
    processor.removeListener(&host);
}

TEST_F(ContextMenu, FactoryPresetsResetEverythingFirstAndUseTheParametersOwnUnits)
{
    // A later preset overrides the release of an earlier one, and values read back in plain units.
    choose("Presets/Mix Glue");
    EXPECT_EQ(value("compRel"), 3300.0f);
    choose("Presets/Vocal");
    EXPECT_EQ(value("compRel"), 300.0f);
    EXPECT_EQ(value("hpfHz"), 100.0f);
    EXPECT_EQ(value("hiGain"), 4.0f);

    choose("Presets/Bass");
    EXPECT_NEAR(value("loFreq"), 100.0f, 1e-3f);
    EXPECT_NEAR(value("m1Freq"), 580.0f, 1e-2f);
    EXPECT_NEAR(value("loGain"), 3.0f, 1e-5f);
    EXPECT_NEAR(value("m1Gain"), -2.0f, 1e-5f);
    EXPECT_NEAR(value("compThr"), -3.0f, 1e-4f);
    // Vocal turned the high-pass filter on; Bass does not set it, so it being off shows every
    // parameter was reset before Bass applied its own.
    EXPECT_EQ(value("hpfOn"), 0.0f); // Vocal's filter is gone

    set("fader", -20.0f);
    set("gateMode", 2.0f);
    set("lineGain", 7.0f);
    // Init puts back every default, including the fader, gate mode and line gain just changed.
    choose("Presets/Init (Flat)");
    for (auto* p : processor.getParameters())
        EXPECT_NEAR(p->getValue(), p->getDefaultValue(), 1e-6f) << p->getName(64);
}

// The meter outputs belong to the audio thread: a preset neither writes them nor sends the host edits of
// them.
TEST_F(ContextMenu, FactoryPresetsLeaveTheMeterOutputsAlone)
{
    // Records the names of all parameters whose changes reach host listeners.
    struct Edits : juce::AudioProcessorListener
    {
        juce::StringArray ids;
        TZStripProcessor* owner = nullptr;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
        {
            // The index is the processor's parameter index; names are taken at up to 64
            // characters, as the checks below spell them.
            ids.add(owner->getParameters()[index]->getName(64));
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    } edits;
    edits.owner = &processor;
    // Written with setValue before the listener is added, so this write itself is never recorded.
    auto* meter = processor.state.getParameter("mOutPeak");
    meter->setValue(0.75f);
    processor.addListener(&edits);
    choose("Presets/Drums Punch");
    processor.removeListener(&edits);

    // The meter value survives the preset, and none of the six meter outputs appears among the
    // recorded edits.
    EXPECT_EQ(meter->getValue(), 0.75f);
    for (const auto* name : {"Comp Gain Reduction", "Gate Gain Reduction", "Input Peak", "Input RMS",
                             "Output Peak", "Output RMS"})
        EXPECT_FALSE(edits.ids.contains(name)) << name;
    // A parameter the preset does change is recorded, so an empty list cannot pass the checks
    // above by accident.
    EXPECT_TRUE(edits.ids.contains("HMF Freq"));
}

TEST_F(ContextMenu, ASizeEntryResizesTravelsWithTheStateAndBecomesTheDefault)
{
    // 175 % sets the width to 822, marks the size as the user's, stores 1.75 in the processor and
    // writes it as the default scale.
    choose("Size/175 %");
    EXPECT_EQ(editor->getWidth(), 822);
    EXPECT_TRUE(processor.guiScaleUserSet.load());
    EXPECT_FLOAT_EQ(processor.restoredGuiScale.load(), 1.75f);
    EXPECT_EQ(onDisk("defaultScale"), "1.75");

    // A new processor with no size of its own opens its editor at the stored default.
    TZStripProcessor other; // a new instance, no size of its own: opens at the default
    const auto second = std::make_unique<TZEditor>(other);
    EXPECT_EQ(second->getWidth(), 822);
}

TEST_F(ContextMenu, SavingTheStartupDefaultAtOneAndAHalfMakesNewEditorsOpenThere)
{
    // Saving the startup default stores the current 1.5 as default scale without marking the size
    // as the user's; a new editor opens at 470 × 1.5 = 705.
    editor->applyScale(1.5f);
    choose("Presets/Save Current as Startup Default");
    EXPECT_TRUE(TZStripProcessor::startupDefaultFile().existsAsFile());
    EXPECT_EQ(onDisk("defaultScale"), "1.5");
    EXPECT_FALSE(processor.guiScaleUserSet.load());

    TZStripProcessor other;
    EXPECT_EQ(std::make_unique<TZEditor>(other)->getWidth(), 705);
}

TEST_F(ContextMenu, ChoosingAMeterSourceOrTheReadoutResetsTheHeldReading)
{
    choose("Meter/Show dB value");
    processor.outPeakDb = -6.0f;
    // A timer tick brings the output peak of -6 into the readout.
    editor->timerCallback();
    EXPECT_EQ(editor->meterReadout().getText(), "-6.0");
    processor.outPeakDb = -40.0f;
    // Switching the source drops the held reading: the readout shows the no-reading text, not the
    // old -6.0 nor the -40 just written.
    choose("Meter/Output/RMS");
    editor->timerCallback();
    EXPECT_EQ(editor->meterReadout().getText(), juce::String::fromUTF8("-\xe2\x88\x9e"));
}

// Writes reload the file first: a choice another process saved meanwhile is kept, not overwritten.
TEST_F(ContextMenu, ASettingsWriteKeepsWhatAnotherProcessSavedMeanwhile)
{
    choose("Meter/Input/RMS");
    // Stands for another process saving between two writes of this one.
    home.writeSettings({{"meterSource", "3"}, {"defaultScale", "1.25"}}); // the other process
    // This write reloads the file first, so it keeps the other process's 3 and 1.25 and only adds
    // the readout flag.
    choose("Meter/Show dB value");
    EXPECT_EQ(onDisk("defaultScale"), "1.25");
    EXPECT_EQ(onDisk("meterSource"), "3");
    EXPECT_EQ(onDisk("showMeterValue"), "1");
}

// A process holding the writers' lock keeps this one waiting until it has saved; this one then builds on it.
TEST_F(ContextMenu, SettingsWritersTakeTurnsAcrossProcesses)
{
    choose("Meter/Input/Peak");
    // The lock file must be the one the settings writer uses: in /var/tmp when that directory
    // exists, otherwise in /tmp, under the writer's lock name.
    const std::string lockPath =
        (juce::File("/var/tmp").isDirectory() ? juce::File("/var/tmp") : juce::File("/tmp"))
            .getChildFile(omvitz::EditorSettings::writersLockName)
            .getFullPathName()
            .toStdString();
    const std::string settingsPath = settingsFile().getFullPathName().toStdString();
    const std::string othersFile =
        "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"meterSource\" val=\"2\"/>"
        "<VALUE name=\"defaultScale\" val=\"2.0\"/></PROPERTIES>\n";
    // The pipe lets the parent wait until the child really holds the lock before it writes.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // After fork only the calling thread exists in the child, so library code that might wait on a
    // lock held by another thread is avoided.
    if (child == 0)
    {
        // Only system calls here: the other process takes the lock, takes its time, saves, and lets go.
        const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
        // Zero-initialised, so start and length are 0 and the write lock covers the whole file;
        // F_SETLKW waits for it.
        struct flock whole
        {
        };
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        // Exit code 1 tells the parent the lock could not be taken.
        if (lock < 0 || fcntl(lock, F_SETLKW, &whole) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        // Holds the lock for 0.3 s so the parent's write has to wait.
        usleep(300000);
        // Replaces the settings with its own meter source and scale; exiting releases the lock.
        const int out = open(settingsPath.c_str(), O_WRONLY | O_TRUNC);
        (void)!write(out, othersFile.data(), othersFile.size());
        close(out);
        _exit(0);
    }
    char token = 0;
    // Blocks until the child holds the lock.
    ASSERT_EQ(read(ready[0], &token, 1), 1);
    choose("Meter/Show dB value"); // waits for the other process
    int status = 0;
    waitpid(child, &status, 0);
    // Status 0 means the child took the lock and wrote its file.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's write waited, reloaded the child's file and added its flag, so the child's
    // scale of 2.0 survives.
    EXPECT_EQ(onDisk("defaultScale"), "2.0");
    EXPECT_EQ(onDisk("showMeterValue"), "1");
    // Both pipe ends are closed in the parent; the child's copies went with its exit.
    close(ready[0]);
    close(ready[1]);
}

TEST_F(ContextMenu, TheDialogSavesOnReturnAndNotOnEscapeOrCancel)
{
    // The file a save under the dialog's default name would create; Escape and Cancel must leave
    // it absent.
    const auto saved = [] { return omvitz::PresetFiles::presetsFolder().getChildFile("My Preset.tzpreset"); };

    choose("Presets/Save Preset...");
    ASSERT_NE(editor->presetDialog(), nullptr);
    press(juce::KeyPress::escapeKey);
    // The dialog is only seen as gone once queued messages have run.
    deliverQueuedMessages();
    EXPECT_EQ(editor->presetDialog(), nullptr);

    choose("Presets/Save Preset...");
    // Cancel is found among the dialog's direct children by its text.
    juce::Button* cancel = nullptr;
    for (auto* child : editor->presetDialog()->getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child);
            button != nullptr && button->getButtonText() == "Cancel")
            cancel = button;
    ASSERT_NE(cancel, nullptr);
    cancel->triggerClick();
    deliverQueuedMessages();
    EXPECT_EQ(editor->presetDialog(), nullptr);
    EXPECT_FALSE(saved().exists());

    choose("Presets/Save Preset...");
    // Surrounding spaces are trimmed: the file is "Verse Vox.tzpreset".
    editor->presetDialog()->getTextEditor("name")->setText("  Verse Vox ");
    press(juce::KeyPress::returnKey);
    deliverQueuedMessages();
    EXPECT_EQ(editor->presetDialog(), nullptr);
    EXPECT_TRUE(omvitz::PresetFiles::presetsFolder().getChildFile("Verse Vox.tzpreset").existsAsFile());

    // A new editor lists the saved preset under Presets.
    editor.reset();
    editor = std::make_unique<TZEditor>(processor);
    EXPECT_NE(find(menu(), {"Presets", "Verse Vox"}), nullptr);
}

// The first dialog, replaced by a second, is dismissed with 0 later on; the second stays open.
TEST_F(ContextMenu, OpeningTheDialogAgainKeepsTheNewDialog)
{
    choose("Presets/Save Preset...");
    choose("Presets/Save Preset...");
    auto* second = editor->presetDialog();
    deliverQueuedMessages();
    // After the first dialog's queued dismissal has run, the editor still points at the second,
    // which is still modal.
    EXPECT_EQ(editor->presetDialog(), second);
    EXPECT_TRUE(second->isCurrentlyModal());
}

TEST_F(ContextMenu, ClosingTheEditorWithTheMenuOrTheDialogOpenSavesNothing)
{
    // Opening the menu and then destroying the editor must let the queued messages run without
    // touching it.
    editor->showContextMenu({100, 100});
    editor.reset();
    deliverQueuedMessages();

    editor = std::make_unique<TZEditor>(processor);
    // A dialog open when the editor goes saves nothing under the default name.
    choose("Presets/Save Preset...");
    editor.reset();
    deliverQueuedMessages();
    EXPECT_FALSE(omvitz::PresetFiles::presetsFolder().getChildFile("My Preset.tzpreset").exists());

    // A size chosen from a menu whose action runs after the editor has gone.
    editor = std::make_unique<TZEditor>(processor);
    // Entries taken before the editor is destroyed; their actions afterwards neither mark a size
    // as the user's nor write the scale or meter source to disk.
    const auto entries = menu();
    editor.reset();
    find(entries, {"Size", "200 %"})->action();
    find(entries, {"Meter", "Input", "RMS"})->action();
    EXPECT_FALSE(processor.guiScaleUserSet.load());
    EXPECT_EQ(onDisk("defaultScale"), "");
    EXPECT_EQ(onDisk("meterSource"), "");
}

// The click travels through the window as the desktop delivers it, to whatever control is under it.
TEST_F(ContextMenu, ARightClickAnywhereOpensTheMenu)
{
    // On the desktop the editor gets a peer, so mouse events enter as the windowing system would
    // deliver them.
    editor->addToDesktop(0);
    editor->setVisible(true);
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    // The centre of a child control in the editor's coordinates.
    const auto centreOf = [this](const juce::Component& c)
    { return editor->getLocalPoint(&c, c.getLocalBounds().getCentre()); };
    const std::vector<std::pair<const juce::Component*, juce::Point<int>>> targets{
        {&editor->knobs()[0]->slider, centreOf(editor->knobs()[0]->slider)},
        {editor->allButtons()[0], centreOf(*editor->allButtons()[0])},
        {&editor->vcaFader(), centreOf(editor->vcaFader())},
        {editor.get(), {240, 545}}, // the bare panel
    };
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (const auto& [target, where] : targets)
    {
        const auto at = where; // a plain name the lambda below can capture
        // Confirms the point really hits the intended control before clicking there.
        ASSERT_EQ(editor->getComponentAt(at), target) << at.toString();
        const auto send = [&](juce::ModifierKeys mods)
        {
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                   juce::MouseInputSource::defaultPressure,
                                   juce::MouseInputSource::defaultOrientation,
                                   juce::Time::currentTimeMillis());
        };
        const int before = modal.getNumModalComponents();
        // A right-button press opens the menu, which adds one modal component.
        send(juce::ModifierKeys::rightButtonModifier);
        EXPECT_EQ(modal.getNumModalComponents(), before + 1) << at.toString();
        // The release is sent and all menus closed, so the modal count is back to where it was for
        // the next target.
        send({});
        juce::PopupMenu::dismissAllActiveMenus();
        deliverQueuedMessages();
        EXPECT_EQ(modal.getNumModalComponents(), before);
    }
}

TEST_F(ContextMenu, ResetLayoutAsksFirstAndPutsControlsBack)
{
    // The old editor goes first so the new one, built under a new home, reads the overrides from
    // there.
    editor.reset();
    TempHome withOverride; // a new home: the layout service reads the overrides afresh
    // Moves the phase button to 300,300 through a layout override.
    withOverride.writeOverrides({{"layout_tz_phase", "300,300,46,17"}});
    editor = std::make_unique<TZEditor>(processor);
    const auto& phase = *editor->allButtons()[0];
    ASSERT_EQ(phase.getPosition(), juce::Point<int>(300, 300));

    // Answer 0 (Cancel) leaves the button where it was; answer 1 (Reset) puts it back at 8,98 and
    // removes the override from the file.
    for (const int answer : {0, 1}) // Cancel, then Reset
    {
        choose("Design/Reset Layout");
        deliverQueuedMessages(); // some versions of the framework open the box from the message loop
        // The confirmation is the frontmost modal AlertWindow; exitModalState with an answer
        // stands for pressing its button.
        auto* confirm = dynamic_cast<juce::AlertWindow*>(topModal());
        ASSERT_NE(confirm, nullptr);
        confirm->exitModalState(answer);
        deliverQueuedMessages();
        EXPECT_EQ(phase.getPosition(), answer == 0 ? juce::Point<int>(300, 300) : juce::Point<int>(8, 98));
    }
    EXPECT_FALSE(withOverride.overrides().loadFileAsString().contains("layout_tz_phase"));
    // The editor goes before the home it read its overrides from.
    editor.reset();
}

TEST_F(ContextMenu, TheManualIsFoundBesideTheBinaryAndOpensAtASection)
{
    // The tests' executable ships no manual: nothing opens, nothing else happens.
    EXPECT_TRUE(TZEditor::manualUrl({}).isEmpty());
    // With no manual found the entry opens no box either.
    choose("Manual...");
    EXPECT_EQ(topModal(), nullptr);

    // Beside the binary as manual.html (LV2, standalone), or under the binary's own name (the CLAP, one
    // file).
    const auto binary = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    // Each location is tried on its own: the file is created, the URLs read, and the file deleted
    // before the checks, so the next case sees only its own file.
    for (const auto& manual : {binary.getSiblingFile("manual.html"), binary.withFileExtension(".html")})
    {
        ASSERT_TRUE(manual.replaceWithText("<!DOCTYPE html><html><body id=\"about\"></body></html>"));
        // A section becomes the URL's fragment; an empty section gives the file URL alone.
        const auto about = TZEditor::manualUrl("about").toString(true);
        const auto top = TZEditor::manualUrl({}).toString(true);
        manual.deleteFile();
        // The expected name is taken from the URL itself, so any escaping matches what manualUrl
        // produced.
        const auto name = juce::URL(manual).toString(false).fromLastOccurrenceOf("/", false, false);
        EXPECT_TRUE(about.startsWith("file://")) << about;
        EXPECT_TRUE(about.endsWith("/" + name + "#about")) << about;
        EXPECT_TRUE(top.endsWith("/" + name)) << top;
    }
}

// Settings a user or a broken disk left behind read as the documented clamps and defaults.
TEST_F(ContextMenu, BrokenSettingsGiveTheDefaultsAndClamps)
{
    struct Case
    {
        const char* tickedSource;
        int width;
        bool setAside; // refused by the guarded reader, kept beside the new file
    };
    // Both contents are well-formed but far larger or deeper than the guarded reader accepts.
    const juce::String huge = juce::String::repeatedString("<VALUE name=\"x\" val=\"y\"/>", 450000); // 12 MB
    const juce::String deep =
        juce::String::repeatedString("<a>", 200000) + juce::String::repeatedString("</a>", 200000);
    // Refused files give the defaults: Output Peak and width 470. A meter source of 99 clamps to 3
    // (Input RMS) and -4 to 0 (Output Peak); a scale of 3.0 clamps to 2.0 and gives 940, while nan
    // and -5 give 470.
    const std::vector<std::pair<juce::String, Case>> cases{
        {"not xml at all {", {"Meter/Output/Peak", 470, true}},
        {"<PROPERTIES>" + huge + "</PROPERTIES>", {"Meter/Output/Peak", 470, true}},
        {"<PROPERTIES>" + deep + "</PROPERTIES>", {"Meter/Output/Peak", 470, true}},
        {"<PROPERTIES><VALUE name=\"meterSource\" val=\"99\"/><VALUE name=\"defaultScale\" val=\"nan\"/>"
         "</PROPERTIES>",
         {"Meter/Input/RMS", 470, false}},
        {"<PROPERTIES><VALUE name=\"meterSource\" val=\"-4\"/><VALUE name=\"defaultScale\" val=\"-5\"/>"
         "</PROPERTIES>",
         {"Meter/Output/Peak", 470, false}},
        {"<PROPERTIES><VALUE name=\"defaultScale\" val=\"3.0\"/></PROPERTIES>",
         {"Meter/Output/Peak", 940, false}},
    };
    for (const auto& [content, expected] : cases)
    {
        const auto what = content.substring(0, 60);
        editor.reset();
        // A new home per case makes the settings read afresh; the editor is destroyed before it,
        // at the end of each round.
        TempHome fresh; // a home of its own makes the settings read afresh
        const auto file = fresh.path().getChildFile("OMVI Audio/Ondrel Channel.settings");
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(content));
        editor = std::make_unique<TZEditor>(processor);
        const auto entries = menu();
        const auto* ticked = find(entries, juce::StringArray::fromTokens(expected.tickedSource, "/", {}));
        ASSERT_NE(ticked, nullptr);
        EXPECT_TRUE(ticked->ticked) << what;
        EXPECT_EQ(editor->getWidth(), expected.width) << what;

        // Even after a refused file, a choice writes a well-formed file holding the new flag.
        choose("Meter/Show dB value"); // and the choice is saved
        EXPECT_TRUE(juce::parseXML(file) != nullptr && file.loadFileAsString().contains("showMeterValue"))
            << what;
        // A refused file is kept beside the new one under this name, byte for byte as it was
        // written.
        const auto setAside = file.getSiblingFile("Ondrel Channel.settings.unreadable");
        EXPECT_EQ(setAside.existsAsFile(), expected.setAside) << what;
        if (expected.setAside)
        {
            EXPECT_EQ(setAside.getSize(), static_cast<juce::int64>(content.getNumBytesAsUTF8())) << what;
        }
        editor.reset();
    }
}

// A pipe where the settings file belongs would block whoever reads it: it is neither read nor written.
TEST_F(ContextMenu, SettingsThatAreNotAFileAreLeftAlone)
{
    editor.reset();
    TempHome fresh;
    const auto file = fresh.path().getChildFile("OMVI Audio/Ondrel Channel.settings");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    // A named pipe stands where the settings file belongs.
    ASSERT_EQ(mkfifo(file.getFullPathName().toRawUTF8(), 0600), 0);
    editor = std::make_unique<TZEditor>(processor);
    choose("Meter/Input/RMS");
    // The choice still shows as ticked, and the pipe remains in place rather than being replaced
    // by a file.
    EXPECT_TRUE(find(menu(), {"Meter", "Input", "RMS"})->ticked);
    EXPECT_TRUE(std::filesystem::is_fifo(file.getFullPathName().toStdString())); // not replaced by a file
    editor.reset();
}

// A crowded presets folder with odd names lists every preset file, and nothing else; a broken one loads
// as nothing.
TEST_F(ContextMenu, ACrowdedPresetsFolderListsWhatItCan)
{
    const auto folder = omvitz::PresetFiles::presetsFolder();
    ASSERT_TRUE(folder.createDirectory());
    // Valid presets under plain numbered names, then five odd names with broken content.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(folder.getChildFile("p" + juce::String(i) + ".tzpreset").replaceWithText("<x/>"));
    const juce::StringArray odd{"with spaces", "dots.in.the.name",
                                juce::String::fromUTF8("Gr\xc3\xbc\xc3\x9f"), ".hidden",
                                juce::String::repeatedString("L", 200)};
    for (const auto& name : odd)
        ASSERT_TRUE(folder.getChildFile(name + ".tzpreset").replaceWithText("<broken"));
    // A directory and a file with the extension in capitals, neither of which may be listed.
    ASSERT_TRUE(folder.getChildFile("folder.tzpreset").createDirectory());
    ASSERT_TRUE(folder.getChildFile("other.TZPRESET").replaceWithText("<x/>"));

    const auto presets = lines(subMenu(menu(), "Presets"));
    // Eleven fixed lines (the ten of the factory part and the separator) plus the thousand files
    // and the five odd names: the directory and the capitalised file are left out, the hidden one
    // is kept.
    ASSERT_EQ(presets.size(), 11u + 1000u + 5u);
    for (const auto& name : odd)
        EXPECT_NE(std::find(presets.begin(), presets.end(), name.toStdString()), presets.end()) << name;

    set("loGain", 5.0f);
    // The broken preset changes nothing: the gain set before stays at 5.
    choose("Presets/dots.in.the.name");
    EXPECT_EQ(value("loGain"), 5.0f);
}

} // namespace

// Saving over a preset asks first, Return keeping the old one and bringing the name back to change; Replace
// saves. A name that cannot be a file's is refused in the dialog, which comes back saying so, the name in it.
TEST_F(ContextMenu, ReplacingAPresetIsAskedAndUnusableNamesAreRefused)
{
    const auto verse = omvitz::PresetFiles::presetsFolder().getChildFile("Verse.tzpreset");
    // Opens the dialog, types the name, presses Return and lets the queued messages run.
    const auto saveAs = [this](const juce::String& name)
    {
        choose("Presets/Save Preset...");
        editor->presetDialog()->getTextEditor("name")->setText(name);
        press(juce::KeyPress::returnKey);
        deliverQueuedMessages();
    };
    // The explicit cast gives both returns the same type, so the lambda's return type can be
    // deduced; null means no such button.
    const auto button = [this](const juce::String& text)
    {
        for (auto* child : editor->presetDialog()->getChildren())
            if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getButtonText() == text)
                return b;
        return static_cast<juce::Button*>(nullptr);
    };

    saveAs("Verse");
    const auto first = verse.loadFileAsString();
    // The first save holds compOn; turning it on next makes a second save differ from this one.
    ASSERT_TRUE(first.contains("compOn"));
    processor.state.getParameter("compOn")->setValueNotifyingHost(1.0f);

    // Saving under an existing name keeps the dialog up and offers Replace.
    saveAs("Verse");
    ASSERT_NE(editor->presetDialog(), nullptr) << "asked before replacing";
    ASSERT_NE(button("Replace"), nullptr);
    // Return here keeps the old file unchanged and brings back the name dialog still holding
    // "Verse".
    press(juce::KeyPress::returnKey);
    deliverQueuedMessages();
    EXPECT_EQ(verse.loadFileAsString(), first);
    ASSERT_NE(editor->presetDialog(), nullptr);
    EXPECT_EQ(editor->presetDialog()->getTextEditorContents("name"), "Verse");
    press(juce::KeyPress::escapeKey);
    deliverQueuedMessages();

    saveAs("Verse");
    // Replace writes the new state and closes the dialog.
    button("Replace")->triggerClick();
    deliverQueuedMessages();
    EXPECT_EQ(editor->presetDialog(), nullptr);
    EXPECT_NE(verse.loadFileAsString(), first);

    // A path separator, "..", and a 300-character name are each refused, and the dialog comes back
    // with the name still in it.
    for (const auto& unusable :
         {juce::String("Drums/Kick"), juce::String(".."), juce::String("x").paddedRight('x', 300)})
    {
        saveAs(unusable);
        ASSERT_NE(editor->presetDialog(), nullptr) << unusable;
        EXPECT_EQ(editor->presetDialog()->getTextEditorContents("name"), unusable);
        press(juce::KeyPress::escapeKey);
        deliverQueuedMessages();
    }
    // Only "Verse" was ever written.
    EXPECT_EQ(omvitz::PresetFiles::list().size(), 1);
}
