// The editor's right-click menu, its save-preset dialog and the manual.
#include "editor/EditorSettings.h"
#include "editor/FactoryPresets.h"
#include "editor/TZEditor.h"
#include "shared/PresetFiles.h"

#include <cmath>

namespace
{
using omvitz::CompareSlots;
using omvitz::MenuEntry;
using Slot = CompareSlots::Slot;

// The plug-in's version string is appended to this for the menu's header.
constexpr const char* productTitle = "Ondrel Channel  v";
constexpr const char* manualFileName = "manual.html";
constexpr const char* manualExtension = ".html";
// These are the scales the Size menu offers. The one within sizeTickTolerance of the current scale
// is ticked, so a scale of 1.2499 still ticks 125 %.
constexpr float sizeChoices[] = {1.0f, 1.25f, 1.5f, 1.75f, 2.0f};
constexpr float sizeTickTolerance = 0.01f;
constexpr int oversamplingChoices[] = {1, 2, 4};
// These meter sources are stored in meterSource and EditorSettings. The menu lists the input pair
// first, even though their numbers are higher.
constexpr int outputPeak = 0;
constexpr int outputRms = 1;
constexpr int inputPeak = 2;
constexpr int inputRms = 3;
// Save and Replace share 1 and Cancel is 0. The callbacks tell the two dialogs apart only by their
// serial, never by the result.
constexpr int saveResult = 1;
constexpr int cancelResult = 0;
constexpr int replaceResult = 1;
constexpr const char* newPresetName = "My Preset";
// With no window manager to hand the dialog the keyboard, its window asks for it once the X server shows
// it: a few tries a little apart.
constexpr int focusTries = 40;
constexpr int focusRetryMs = 25;
constexpr int resetResult = 1; // the first of the confirmation's two buttons

// A name in typographic quotes, as the dialogs show it.
juce::String quoted(const juce::String& text)
{
    return juce::String::fromUTF8("\xe2\x80\x9c") + text + juce::String::fromUTF8("\xe2\x80\x9d");
}

// "Undo" or "Redo" and the name of the step it would take, when there is one.
juce::String withName(const char* action, const juce::String& step)
{
    // An empty step name gives the bare action word, with nothing after it.
    return step.isEmpty() ? juce::String(action) : action + juce::String(" ") + step;
}
} // namespace

// Only the right button opens the menu, and only while the catcher has an editor.
void TZEditor::RightClickCatcher::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && editor != nullptr)
        editor->showContextMenu(e.getScreenPosition());
}

// The menu is rebuilt each time it opens, so its ticks and greyed items show the state at that
// moment. Holding Shift adds the Design submenu, and the 1 by 1 target area places the menu at the
// click point.
void TZEditor::showContextMenu(juce::Point<int> screenPos)
{
    const bool withDesignMenu = juce::ModifierKeys::getCurrentModifiers().isShiftDown();
    auto menu = omvitz::toPopupMenu(contextMenu(withDesignMenu));
    menu.setLookAndFeel(&popupLnf);
    menu.showMenuAsync(juce::PopupMenu::Options()
                           .withTargetComponent(&canvasAnchor)
                           .withTargetScreenArea({screenPos.x, screenPos.y, 1, 1}));
}

// A chosen item runs after the menu has closed, possibly after the editor has gone.
std::function<void()> TZEditor::whileOpen(std::function<void(TZEditor&)> action)
{
    // SafePointer turns null once the editor is deleted, and shuttingDown covers its teardown.
    // Only the Design Mode and Manual items skip this wrapper, since neither touches the editor.
    return [safe = SafePointer<TZEditor>(this), action = std::move(action)]
    {
        if (safe != nullptr && !safe->shuttingDown)
            action(*safe);
    };
}

std::vector<MenuEntry> TZEditor::contextMenu(bool withDesignMenu)
{
    // For items, the third argument is the tick, as with Force Mono. The fourth says whether the
    // item can be chosen, here the history's canUndo and canRedo.
    std::vector<MenuEntry> menu{
        MenuEntry::header(productTitle + juce::String(JucePlugin_VersionString)),
        MenuEntry::separator(),
        MenuEntry::item(withName("Undo", proc.history.undoName()), whileOpen([](TZEditor& e) { e.undo(); }),
                        false, proc.history.canUndo()),
        MenuEntry::item(withName("Redo", proc.history.redoName()), whileOpen([](TZEditor& e) { e.redo(); }),
                        false, proc.history.canRedo()),
        MenuEntry::separator(),
        MenuEntry::subMenu("Presets", presetsMenu()),
        MenuEntry::subMenu("Compare A/B", compareMenu()),
        MenuEntry::separator(),
        MenuEntry::subMenu("Size", sizeMenu()),
        MenuEntry::separator(),
        MenuEntry::item("Force Mono", whileOpen([](TZEditor& e) { e.toggleForceMono(); }),
                        isOn(omvitz::Control::forceMono)),
        MenuEntry::subMenu("Oversampling", oversamplingMenu()),
        MenuEntry::separator(),
        MenuEntry::subMenu("Meter", meterMenu()),
        MenuEntry::separator(),
        MenuEntry::item("Manual...", [] { openManual({}); }),
    };
    if (withDesignMenu)
    {
        menu.push_back(MenuEntry::separator());
        menu.push_back(MenuEntry::subMenu("Design", designMenu()));
    }
    return menu;
}

std::vector<MenuEntry> TZEditor::presetsMenu()
{
    std::vector<MenuEntry> menu{
        MenuEntry::item("Save Preset...", whileOpen([](TZEditor& e) { e.savePresetDialog(); })),
        MenuEntry::separator(),
        MenuEntry::item("Save Current as Startup Default", whileOpen(
                                                               [](TZEditor& e)
                                                               {
                                                                   // Saving the startup default also makes the current
                                                                   // editor scale the default size for new editors.
                                                                   e.proc.saveStartupDefault();
                                                                   omvitz::EditorSettings::setDefaultScale(
                                                                       e.proc.guiScale.load());
                                                               })),
        MenuEntry::item("Clear Startup Default",
                        whileOpen([](TZEditor&) { omvitz::PresetFiles::clearStartupDefault(); }), false,
                        TZStripProcessor::startupDefaultFile().existsAsFile()),
        MenuEntry::separator(),
    };
    for (const auto& preset : omvitz::factoryPresets())
        menu.push_back(MenuEntry::item(
            preset.name, whileOpen([&preset](TZEditor& e) { omvitz::applyFactoryPreset(e.proc, preset); })));

    // The separator is added only when user presets exist, so the menu never ends in one.
    const auto userPresets = omvitz::PresetFiles::list();
    if (!userPresets.isEmpty())
        menu.push_back(MenuEntry::separator());
    for (const auto& file : userPresets)
        menu.push_back(MenuEntry::item(omvitz::PresetFiles::displayName(file),
                                       whileOpen([file](TZEditor& e) { e.proc.loadPreset(file); })));
    return menu;
}

// The active setting is ticked; choosing the other switches to it.
std::vector<MenuEntry> TZEditor::compareMenu()
{
    const auto active = proc.compare.active();
    const auto slot = [this, active](Slot s)
    {
        return MenuEntry::item(CompareSlots::nameOf(s),
                               whileOpen([s](TZEditor& e) { e.proc.switchCompare(s); }), s == active);
    };
    // Copies the named slot into the other slot; both names in the label come from nameOf.
    const auto copy = [this](Slot from)
    {
        return MenuEntry::item(juce::String("Copy ") + CompareSlots::nameOf(from) + " to " +
                                   CompareSlots::nameOf(CompareSlots::other(from)),
                               whileOpen([from](TZEditor& e) { e.proc.copyCompare(from); }));
    };
    return {slot(Slot::a), slot(Slot::b), MenuEntry::separator(), copy(Slot::a), copy(Slot::b)};
}

std::vector<MenuEntry> TZEditor::sizeMenu()
{
    std::vector<MenuEntry> menu;
    const float current = proc.guiScale.load();
    for (const float scale : sizeChoices)
        menu.push_back(MenuEntry::item(juce::String(juce::roundToInt(scale * 100.0f)) + " %",
                                       whileOpen([scale](TZEditor& e) { e.chooseScale(scale); }),
                                       std::abs(current - scale) < sizeTickTolerance));
    return menu;
}

// 1x is the strip without oversampling; the multiplication sign is written out as UTF-8.
std::vector<MenuEntry> TZEditor::oversamplingMenu()
{
    std::vector<MenuEntry> menu;
    // The factor in use is ticked; choosing one passes it to the processor's setOversampling.
    const int current = proc.oversampling();
    for (const int factor : oversamplingChoices)
    {
        const auto name = juce::String(factor) + juce::String(juce::CharPointer_UTF8("\xc3\x97")) +
                          (factor == 1 ? " (off)" : "");
        menu.push_back(MenuEntry::item(
            name, whileOpen([factor](TZEditor& e) { e.proc.setOversampling(factor); }), factor == current));
    }
    return menu;
}

std::vector<MenuEntry> TZEditor::meterMenu()
{
    // An item is ticked when meterSource equals its number, whether it is an input or an output
    // source.
    const auto source = [this](const char* text, int m) {
        return MenuEntry::item(text, whileOpen([m](TZEditor& e) { e.chooseMeterSource(m); }),
                               meterSource == m);
    };
    return {
        MenuEntry::header("Input"),
        source("Peak", inputPeak),
        source("RMS", inputRms),
        MenuEntry::header("Output"),
        source("Peak", outputPeak),
        source("RMS", outputRms),
        MenuEntry::separator(),
        MenuEntry::item("Show dB value", whileOpen([](TZEditor& e) { e.toggleMeterValue(); }),
                        showMeterValue),
    };
}

std::vector<MenuEntry> TZEditor::designMenu()
{
    auto& design = redodev::DesignSettings::get();
    return {
        MenuEntry::item(
            "Design Mode", [&design] { design.setDesignMode(!design.designMode); }, design.designMode),
        MenuEntry::item("Reset Layout", whileOpen([](TZEditor& e) { e.confirmLayoutReset(); })),
    };
}

// The size travels with the host's state as the user's choice, and new editors open at it.
void TZEditor::chooseScale(float scale)
{
    proc.guiScaleUserSet = true;
    proc.restoredGuiScale = scale;
    applyScale(scale);
    omvitz::EditorSettings::setDefaultScale(scale);
}

void TZEditor::chooseMeterSource(int source)
{
    meterSource = source;
    omvitz::EditorSettings::setMeterSource(source);
    // The held reading starts again from silentDb, so a level held from the old source does not
    // carry over.
    heldMeterDb = silentDb;
}

void TZEditor::toggleMeterValue()
{
    showMeterValue = !showMeterValue;
    omvitz::EditorSettings::setShowMeterValue(showMeterValue);
    // The held reading is cleared here too, so a value that has just been shown starts fresh.
    heldMeterDb = silentDb;
}

void TZEditor::toggleForceMono()
{
    if (auto* mono = proc.state.getParameter(omvitz::idOf(omvitz::Control::forceMono)))
    {
        mono->beginChangeGesture();
        // Flips the normalised value about one half as a single host gesture. Nothing happens when
        // the parameter is missing.
        mono->setValueNotifyingHost(mono->getValue() > 0.5f ? 0.0f : 1.0f);
        mono->endChangeGesture();
    }
    repaint();
}

void TZEditor::undo()
{
    proc.history.undo();
}

void TZEditor::redo()
{
    proc.history.redo();
}

bool TZEditor::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only Ctrl+Z (undo) and Ctrl+Shift+Z (redo) are taken, in either letter case and never with
    // Alt. Every other key returns false, so it goes on to be handled elsewhere.
    if (key.getKeyCode() != 'Z' && key.getKeyCode() != 'z')
        return false;
    if (!mods.isCtrlDown() || mods.isAltDown())
        return false;
    if (mods.isShiftDown())
        redo();
    else
        undo();
    return true;
}

void TZEditor::confirmLayoutReset()
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType(juce::MessageBoxIconType::NoIcon)
                             .withTitle("Reset Layout")
                             .withMessage("Put every control back in its shipped place?")
                             .withButton("Reset")
                             .withButton("Cancel")
                             .withAssociatedComponent(&canvasAnchor);
    // The reset itself is global and happens even if the editor has gone. Only the re-placement
    // needs a live editor, and rerunning every placement in order puts each control back.
    juce::AlertWindow::showAsync(options,
                                 [safe = SafePointer<TZEditor>(this)](int result)
                                 {
                                     // Cancel, or any other way of closing, leaves the layout as
                                     // it is.
                                     if (result != resetResult)
                                         return;
                                     redodev::DesignSettings::get().resetLayout();
                                     if (safe != nullptr && !safe->shuttingDown)
                                         for (const auto& placement : safe->placements)
                                             placement();
                                 });
}

void TZEditor::savePresetDialog()
{
    // A fresh save starts from the default name with the plain prompt.
    askPresetName(newPresetName, {});
}

// The name box holds the keyboard, its text selected, from the moment the dialog shows. Return saves under
// the typed name; a name that cannot be a file's is refused in the dialog, and one a preset has already
// asks before it replaces that preset.
void TZEditor::askPresetName(const juce::String& name, const juce::String& problem)
{
    // Assigning a new dialog destroys any previous one. A non-empty problem replaces the prompt,
    // and the name box starts filled with name.
    saveDialog =
        std::make_unique<juce::AlertWindow>("Save Preset", problem.isEmpty() ? "Preset name:" : problem,
                                            juce::MessageBoxIconType::NoIcon, &canvasAnchor);
    saveDialog->setLookAndFeel(&popupLnf);
    saveDialog->addTextEditor("name", name, {});
    saveDialog->addButton("Save", saveResult, juce::KeyPress(juce::KeyPress::returnKey));
    saveDialog->addButton("Cancel", cancelResult, juce::KeyPress(juce::KeyPress::escapeKey));
    // A dialog replaced by a newer one is dismissed with 0 later on: its callback must leave the newer alone.
    const int serial = ++dialogSerial;
    saveDialog->enterModalState(true,
                                juce::ModalCallbackFunction::create(
                                    [safe = SafePointer<TZEditor>(this), serial](int result)
                                    {
                                        // Any of these conditions means the dialog this callback
                                        // belonged to is gone or has been superseded, so the
                                        // callback must not read or reset saveDialog.
                                        if (safe == nullptr || safe->shuttingDown ||
                                            safe->dialogSerial != serial || safe->saveDialog == nullptr)
                                            return;
                                        // The text is read before reset, because reset destroys
                                        // the dialog and its text box with it.
                                        const auto typed = safe->saveDialog->getTextEditorContents("name");
                                        safe->saveDialog.reset();
                                        if (result == saveResult)
                                            safe->savePresetNamed(typed);
                                    }),
                                false);
    focusDialogBox(*saveDialog, "name", serial, focusTries);
}

// A blank name closes without saving. A name presetFor cannot turn into a file comes back as an
// empty File and reopens the dialog with the text kept. A new name saves at once, and an existing
// one asks first.
void TZEditor::savePresetNamed(const juce::String& typed)
{
    if (typed.trim().isEmpty())
        return;
    const auto file = omvitz::PresetFiles::presetFor(typed);
    if (file == juce::File())
        return askPresetName(typed, quoted(typed.trim()) +
                                        " cannot be a file's name: leave out / and \\ and keep "
                                        "it shorter.");
    if (!file.existsAsFile())
        return proc.savePreset(typed);
    confirmReplace(typed);
}

// Replacing a preset is asked first; Return, like Escape, keeps it.
void TZEditor::confirmReplace(const juce::String& typed)
{
    saveDialog = std::make_unique<juce::AlertWindow>(
        "Replace Preset", "A preset named " + quoted(typed.trim()) + " exists. Replace it?",
        juce::MessageBoxIconType::NoIcon, &canvasAnchor);
    saveDialog->setLookAndFeel(&popupLnf);
    // Replace has no key, so only a click replaces. Any other result reopens the name dialog with
    // the typed name.
    saveDialog->addButton("Replace", replaceResult);
    saveDialog->addButton("Cancel", cancelResult, juce::KeyPress(juce::KeyPress::returnKey),
                          juce::KeyPress(juce::KeyPress::escapeKey));
    const int serial = ++dialogSerial;
    saveDialog->enterModalState(true,
                                juce::ModalCallbackFunction::create(
                                    [safe = SafePointer<TZEditor>(this), serial, typed](int result)
                                    {
                                        if (safe == nullptr || safe->shuttingDown ||
                                            safe->dialogSerial != serial || safe->saveDialog == nullptr)
                                            return;
                                        safe->saveDialog.reset();
                                        if (result == replaceResult)
                                            safe->proc.savePreset(typed);
                                        else
                                            safe->askPresetName(typed, {});
                                    }),
                                false);
    // With no box name given, focus goes to the confirmation window itself.
    focusDialogBox(*saveDialog, {}, serial, focusTries);
}

// The dialog's window takes the keyboard (and its named text box, the focus inside it, text selected) as soon
// as the X server shows it; under a window manager the first try takes.
void TZEditor::focusDialogBox(juce::AlertWindow& dialog, const juce::String& boxName, int serial,
                              int triesLeft)
{
    auto* box = boxName.isEmpty() ? nullptr : dialog.getTextEditor(boxName);
    juce::Component& target = box != nullptr ? static_cast<juce::Component&>(*box) : dialog;
    // Nothing is done when the target already has the focus.
    if (target.hasKeyboardFocus(false))
        return;
    dialog.toFront(true);
    target.grabKeyboardFocus();
    if (box != nullptr)
        box->selectAll();
    if (target.hasKeyboardFocus(false) || triesLeft <= 0)
        return;
    // Each retry reaches the dialog through the editor again. It stops if the editor has gone, if
    // a newer dialog has taken the serial, or if the dialog has closed.
    juce::Timer::callAfterDelay(
        focusRetryMs,
        [safe = SafePointer<TZEditor>(this), boxName, serial, triesLeft]
        {
            if (safe != nullptr && safe->dialogSerial == serial && safe->saveDialog != nullptr)
                safe->focusDialogBox(*safe->saveDialog, boxName, serial, triesLeft - 1);
        });
}

juce::URL TZEditor::manualUrl(const juce::String& section)
{
    // Beside the plug-in's binary (the standalone, LV2), beside a plug-in that is one file under that file's
    // name (CLAP), or in the bundle's resources (VST3).
    const auto binary = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    // The first of the three candidates that exists as a file wins. A non-empty section becomes
    // the URL's anchor, and when no candidate is found the URL is empty.
    for (const auto& manual :
         {binary.getSiblingFile(manualFileName), binary.withFileExtension(manualExtension),
          binary.getParentDirectory().getSiblingFile("Resources").getChildFile(manualFileName)})
        if (manual.existsAsFile())
            return section.isEmpty() ? juce::URL(manual) : juce::URL(manual).withAnchor(section);
    return {};
}

// Hands the page to the desktop's browser; with no browser there, nothing happens.
void TZEditor::openManual(const juce::String& section)
{
    const auto url = manualUrl(section);
    if (!url.isEmpty())
        url.launchInDefaultBrowser();
}
