#include "ClapEditor.h"

namespace tzstrip
{
namespace
{
constexpr int serviceIntervalMs = 10;
}

ClapEditor::ClapEditor(ClapPlugin& plugin, const clap_plugin_gui& guiExtension)
    : AudioProcessorEditor(plugin), clap(plugin), gui(guiExtension)
{
    takeGuiSize();
    startTimer(serviceIntervalMs);
}

ClapEditor::~ClapEditor()
{
    stopTimer();
    if (attached)
        gui.hide(clap.clapPlugin());
    gui.destroy(clap.clapPlugin());
    clap.editorBeingDeleted(this);
}

// The host's content scale goes to the plug-in, which draws at it and asks for the size that needs.
void ClapEditor::setScaleFactor(float scale)
{
    gui.set_scale(clap.clapPlugin(), scale);
    takeGuiSize();
}

void ClapEditor::takeGuiSize()
{
    uint32_t width = 0, height = 0;
    if (gui.get_size(clap.clapPlugin(), &width, &height) && width > 0 && height > 0)
        setSize(static_cast<int>(width), static_cast<int>(height));
}

// Once this editor has a window of its own, the plug-in's window goes into it.
void ClapEditor::parentHierarchyChanged()
{
    auto* peer = getPeer();
    if (attached || peer == nullptr)
        return;
    clap_window window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = reinterpret_cast<clap_xwnd>(peer->getNativeHandle());
    attached = gui.set_parent(clap.clapPlugin(), &window);
    if (attached)
        gui.show(clap.clapPlugin());
}

void ClapEditor::timerCallback()
{
    clap.serviceMainThread();
    if (const auto size = clap.takeRequestedGuiSize())
        setSize(static_cast<int>(size->first), static_cast<int>(size->second));
}

} // namespace tzstrip
