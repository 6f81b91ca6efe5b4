// The stored files as they may be found on a disk: a preset, the startup default, the editor's settings and
// the layout overrides, each as a good file, a missing one, something that is no file, one too large, one
// whose content is no document of ours and one this user may not read.
#include "TempHome.h"
#include "editor/EditorSettings.h"
#include "processor/TZStripProcessor.h"
#include "shared/DesignSettings.h"
#include "shared/PresetFiles.h"
#include "shared/StoredXml.h"

#include <gtest/gtest.h>

#include <array>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using omvitz::StoredFileStatus;

// Root opens any file whatever its mode. While this lives the calling thread gives up that power (its
// effective CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH), so that a file of mode 000 cannot be opened, as for
// any other user; the capabilities stay permitted and come back when it goes. For other users it changes
// nothing.
class WithoutFileAccessOverride
{
public:
    WithoutFileAccessOverride()
    {
        syscall(SYS_capget, &header, saved.data());
        auto reduced = saved;
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header, reduced.data());
    }
    ~WithoutFileAccessOverride() { syscall(SYS_capset, &header, saved.data()); }
    WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
    WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> saved{};
};

enum class Kind
{
    good,
    missing,
    folder,
    fifo,
    oversized, // a good document padded past the reader's limit
    notOurs,   // content that is no XML document
    unreadable // a good document of mode 000
};

bool isRegularFile(const juce::File& file)
{
    struct stat info = {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

bool canOpen(const juce::File& file)
{
    const int descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK);
    if (descriptor >= 0)
        ::close(descriptor);
    return descriptor >= 0;
}

// Puts a thing of the kind at the file's place, a good one holding `document`.
void make(Kind kind, const juce::File& file, const juce::String& document)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    const auto path = file.getFullPathName().toRawUTF8();
    switch (kind)
    {
    case Kind::good:
        ASSERT_TRUE(file.replaceWithText(document));
        break;
    case Kind::missing:
        break;
    case Kind::folder:
        ASSERT_TRUE(file.createDirectory());
        break;
    case Kind::fifo:
        ASSERT_EQ(::mkfifo(path, 0644), 0);
        break;
    case Kind::oversized:
        ASSERT_TRUE(file.replaceWithText(
            document + "<!--" +
            juce::String::repeatedString(" ", static_cast<int>(omvitz::maxStoredXmlBytes)) + "-->"));
        break;
    case Kind::notOurs:
        ASSERT_TRUE(file.replaceWithText("{\"compThr\": 8}"));
        break;
    case Kind::unreadable:
        ASSERT_TRUE(file.replaceWithText(document));
        ASSERT_EQ(::chmod(path, 0), 0);
        break;
    }
}

const char* const thresholdAt8 = R"(<PARAMS><PARAM id="compThr" value="8"/></PARAMS>)";

struct StoredStateFiles : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const TempHome home;
};

// Only a regular file of bounded size holding a document is read; anything else leaves the strip as it was:
// a preset then changes nothing and a new instance starts from the defaults. A pipe is not waited on.
TEST_F(StoredStateFiles, OnlyRegularFilesWithinTheLimitAreRead)
{
    const struct
    {
        const char* what;
        Kind kind;
        StoredFileStatus status;
    } cases[] = {
        {"good", Kind::good, StoredFileStatus::read},
        {"missing", Kind::missing, StoredFileStatus::missing},
        {"folder", Kind::folder, StoredFileStatus::notAFile},
        {"fifo", Kind::fifo, StoredFileStatus::notAFile},
        {"oversized", Kind::oversized, StoredFileStatus::refused},
        {"not ours", Kind::notOurs, StoredFileStatus::refused},
        {"unreadable", Kind::unreadable, StoredFileStatus::cannotOpen},
    };
    constexpr float presetBefore = -2.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto preset =
            omvitz::PresetFiles::presetsFolder().getChildFile(juce::String(c.what) + ".tzpreset");
        const auto startup = TZStripProcessor::startupDefaultFile();
        startup.deleteRecursively();
        make(c.kind, preset, thresholdAt8);
        make(c.kind, startup, thresholdAt8);
        const WithoutFileAccessOverride asAnyUser;
        ASSERT_EQ(canOpen(startup), c.kind != Kind::missing && c.kind != Kind::unreadable);

        EXPECT_EQ(omvitz::readStoredXmlFile(startup).status, c.status);
        const bool read = c.status == StoredFileStatus::read;
        TZStripProcessor processor;
        auto& threshold = *processor.state.getParameter("compThr");
        const auto plain = [&threshold] { return threshold.convertFrom0to1(threshold.getValue()); };
        EXPECT_EQ(plain(), read ? 8.0f : threshold.convertFrom0to1(threshold.getDefaultValue()));
        threshold.setValueNotifyingHost(threshold.convertTo0to1(presetBefore));
        processor.loadPreset(preset);
        EXPECT_NEAR(plain(), read ? 8.0f : presetBefore, 1e-4f);
    }
}

struct SettingsFiles : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI juce;
};

// Content the reader refuses is set aside and the choices start again from their defaults; a file this user
// may not read, or something that is no file, stays exactly as it was and is not written over, while the
// choices made meanwhile hold in memory.
TEST_F(SettingsFiles, EditorSettingsSetAsideOnlyWhatTheReaderRefuses)
{
    const char* const meterSource3 = R"(<PROPERTIES><VALUE name="meterSource" val="3"/></PROPERTIES>)";
    const struct
    {
        const char* what;
        Kind kind;
        bool setAside;
        bool written;
    } cases[] = {
        {"good", Kind::good, false, true},
        {"missing", Kind::missing, false, true},
        {"not ours", Kind::notOurs, true, true},
        {"oversized", Kind::oversized, true, true},
        {"unreadable", Kind::unreadable, false, false},
        {"fifo", Kind::fifo, false, false},
        {"folder", Kind::folder, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const TempHome home; // a new home makes the settings read afresh
        const auto file = home.path().getChildFile("OMVI Audio/Ondrel Channel.settings");
        const auto setAside = file.getSiblingFile("Ondrel Channel.settings.unreadable");
        make(c.kind, file, meterSource3);
        juce::MemoryBlock before;
        ASSERT_TRUE(!isRegularFile(file) || file.loadFileAsData(before));
        {
            const WithoutFileAccessOverride asAnyUser;
            EXPECT_EQ(omvitz::EditorSettings::meterSource(), c.kind == Kind::good ? 3 : 0);
            omvitz::EditorSettings::setMeterSource(2);
            EXPECT_EQ(omvitz::EditorSettings::meterSource(), 2);
        }
        EXPECT_EQ(setAside.existsAsFile(), c.setAside);
        if (c.setAside)
        {
            EXPECT_EQ(setAside.getSize(), static_cast<juce::int64>(before.getSize()));
        }
        if (c.written)
        {
            const auto saved = juce::parseXML(file);
            ASSERT_NE(saved, nullptr);
            ASSERT_NE(saved->getChildByAttribute("name", "meterSource"), nullptr);
            EXPECT_EQ(saved->getChildByAttribute("name", "meterSource")->getIntAttribute("val"), 2);
            continue;
        }
        struct stat info = {};
        ASSERT_EQ(::stat(file.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ(S_ISDIR(info.st_mode), c.kind == Kind::folder);
        EXPECT_EQ(S_ISFIFO(info.st_mode), c.kind == Kind::fifo);
        if (isRegularFile(file))
        {
            EXPECT_EQ(info.st_mode & 0777, 0u);
            juce::MemoryBlock after;
            ASSERT_TRUE(file.loadFileAsData(after));
            EXPECT_EQ(after, before);
        }
    }
}

// A layout file this user may not read is never replaced: the override holds in memory only.
TEST_F(SettingsFiles, AnUnreadableLayoutFileIsLeftAsItIs)
{
    const TempHome home;
    const auto file = home.overrides();
    make(Kind::unreadable, file, R"(<PROPERTIES><VALUE name="layout_tz_x" val="10,20,30,40"/></PROPERTIES>)");
    juce::MemoryBlock before;
    ASSERT_TRUE(file.loadFileAsData(before));
    auto& design = redodev::DesignSettings::get();
    design.bakedLayout.clear();
    const juce::Rectangle<int> fallback{5, 6, 70, 80};
    const juce::Rectangle<int> moved{7, 8, 30, 40};
    {
        const WithoutFileAccessOverride asAnyUser;
        EXPECT_EQ(design.getBounds("tz_x", fallback), fallback);
        design.storeBounds("tz_x", moved);
        EXPECT_EQ(design.getBounds("tz_x", fallback), moved);
    }
    juce::MemoryBlock after;
    ASSERT_TRUE(file.loadFileAsData(after));
    EXPECT_EQ(after, before);
}
} // namespace
