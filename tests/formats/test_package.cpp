// The Debian package the test command builds: what it installs where, what it depends on, and the bundles
// in it, unpacked, as hosts and tzstrip load them.
#include "FormatTesting.h"

using namespace formats;

namespace
{
constexpr const char* vst3Folder = "usr/lib/vst3/OMVI Audio Ondrel Channel.vst3";
constexpr const char* lv2Folder = "usr/lib/lv2/OMVI Audio Ondrel Channel.lv2";

juce::String packageFile()
{
    return juce::File(TZ_PACKAGE_FILE).getFullPathName();
}

// Unpacks the package into a scratch folder once for all the tests here.
struct Package : testing::Test
{
    static inline juce::File root;

    static void SetUpTestSuite()
    {
        root = juce::File::createTempFile("package");
        root.createDirectory();
        run({"dpkg", "-x", packageFile(), root.getFullPathName()});
    }
    static void TearDownTestSuite() { root.deleteRecursively(); }

    void SetUp() override
    {
        ASSERT_TRUE(juce::File(packageFile()).existsAsFile())
            << packageFile() << " is missing: build the package target first (scripts/test.sh does)";
    }
};
} // namespace

// The bundles go where hosts scan, tzstrip where commands live, the texts where Debian keeps them.
TEST_F(Package, InstallsEachFileWhereItIsLookedFor)
{
    const auto contents = run({"dpkg-deb", "--contents", packageFile()}, false);
    ASSERT_EQ(contents.exitCode, 0) << contents.output;
    const juce::String files[] = {
        juce::String(vst3Folder) + "/Contents/x86_64-linux/OMVI Audio Ondrel Channel.so",
        juce::String(vst3Folder) + "/Contents/Resources/manual.html",
        juce::String(lv2Folder) + "/manifest.ttl",
        juce::String(lv2Folder) + "/dsp.ttl",
        juce::String(lv2Folder) + "/ui.ttl",
        juce::String(lv2Folder) + "/OndrelChannel.so",
        juce::String(lv2Folder) + "/manual.html",
        "usr/bin/tzstrip",
        "usr/share/doc/omvi-ondrel-channel/README.md",
        "usr/share/doc/omvi-ondrel-channel/copyright",
    };
    for (const auto& file : files)
        EXPECT_TRUE(contents.output.contains(" ./" + file + "\n")) << file << "\n" << contents.output;
    for (const auto& line : juce::StringArray::fromLines(contents.output.trim()))
        EXPECT_TRUE(line.contains(" ./usr/")) << line; // nothing outside /usr
}

// The control fields: the name and version, and dependencies worked out from the binaries' libraries.
TEST_F(Package, DeclaresItsRuntimeDependencies)
{
    const auto fields = run({"dpkg-deb", "--field", packageFile(), "Package", "Version", "Depends"}, false);
    ASSERT_EQ(fields.exitCode, 0) << fields.output;
    EXPECT_TRUE(fields.output.contains("Package: omvi-ondrel-channel\n")) << fields.output;
    EXPECT_TRUE(fields.output.contains("Version: 1.2.4\n")) << fields.output;
    const auto depends = fields.output.fromFirstOccurrenceOf("Depends: ", false, false);
    for (const char* library : {"libc6 (>= ", "libstdc++6 (>= ", "libfreetype6 (>= ", "libx11-6"})
        EXPECT_TRUE(depends.contains(library)) << library << " in " << depends;
}

// The unpacked LV2 is listed by lv2ls, and both unpacked bundles load in the unpacked tzstrip and render
// alike.
TEST_F(Package, UnpackedBundlesLoadAndRender)
{
    const auto lv2 = root.getChildFile(lv2Folder);
    const auto vst3 = root.getChildFile(vst3Folder);
    {
        const ScopedEnvironment path("LV2_PATH", lv2.getParentDirectory().getFullPathName());
        const auto listed = run({"lv2ls"}, false);
        ASSERT_TRUE(listed.started) << "lv2ls is missing: scripts/install-deps.sh installs lilv-utils";
        EXPECT_EQ(listed.output.trim().toStdString(), lv2Uri);
    }

    const auto tzstripExe = root.getChildFile("usr/bin/tzstrip").getFullPathName();
    juce::TemporaryFile lv2Out(".wav"), vst3Out(".wav");
    for (const auto& [bundle, out] : {std::pair{lv2, &lv2Out}, std::pair{vst3, &vst3Out}})
    {
        const auto info = tzstrip({"info", bundle.getFullPathName()}, tzstripExe);
        ASSERT_EQ(info.exitCode, 0) << info.output;
        EXPECT_EQ(int(juce::JSON::parse(info.output)["latency"]), 45) << bundle.getFullPathName();
        const auto render = tzstrip({"render", bundle.getFullPathName(), out->getFile().getFullPathName(),
                                     "--rate", "48000", "--quiet"},
                                    tzstripExe);
        ASSERT_EQ(render.exitCode, 0) << render.output;
    }
    const auto lv2Audio = ScratchFolder::readWav(lv2Out.getFile().getFullPathName());
    EXPECT_GT(lv2Audio.getNumSamples(), 48000);
    EXPECT_LE(largestDifference(lv2Audio, ScratchFolder::readWav(vst3Out.getFile().getFullPathName())),
              1e-6f);
}
