// The Debian package the test command builds: what it installs where, what it depends on, and the bundles
// in it, unpacked, as hosts and tzstrip load them.
#include "FormatTesting.h"

using namespace formats;

namespace
{
constexpr const char* vst3Folder = "usr/lib/vst3/OMVI Audio Ondrel Channel.vst3";
constexpr const char* lv2Folder = "usr/lib/lv2/OMVI Audio Ondrel Channel.lv2";
constexpr const char* clapFile = "usr/lib/clap/OMVI Audio Ondrel Channel.clap";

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
        clapFile,
        "usr/lib/clap/OMVI Audio Ondrel Channel.html",
        "usr/bin/tzstrip",
        "usr/share/doc/omvi-ondrel-channel/README.md",
        "usr/share/doc/omvi-ondrel-channel/copyright",
    };
    for (const auto& file : files)
        EXPECT_TRUE(contents.output.contains(" ./" + file + "\n")) << file << "\n" << contents.output;
    for (const auto& line : juce::StringArray::fromLines(contents.output.trim()))
        EXPECT_TRUE(line.contains(" ./usr/")) << line; // nothing outside /usr
}

// The copyright file carries our licence and the notices of everything built in with it: JUCE, the VST3
// SDK, the LV2 libraries, and the three vendored CLAP sources with their MIT texts.
TEST_F(Package, CopyrightCarriesTheNoticesOfWhatIsBuiltIn)
{
    const auto copyright =
        root.getChildFile("usr/share/doc/omvi-ondrel-channel/copyright").loadFileAsString();
    const char* notices[] = {"Copyright (C) 2026 OMVI Audio",      "Raw Material Software Ltd",
                             "Steinberg Media Technologies GmbH",  "Steve Harris, David Robillard",
                             "clap-juce-extensions (MIT licence)", "Copyright 2019-2020, Paul Walker",
                             "CLAP headers (MIT licence)",         "clap-helpers (MIT licence)",
                             "Copyright (c) 2021 Alexandre BIQUE"};
    for (const char* notice : notices)
        EXPECT_TRUE(copyright.contains(notice)) << notice;
    // The three MIT texts, whole.
    int mitTexts = 0;
    for (int at = copyright.indexOf("Permission is hereby granted, free of charge"); at >= 0;
         at = copyright.indexOf(at + 1, "Permission is hereby granted, free of charge"))
        ++mitTexts;
    EXPECT_EQ(mitTexts, 3);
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

// The unpacked LV2 is listed by lv2ls, and the three unpacked plug-ins load in the unpacked tzstrip and
// render alike.
TEST_F(Package, UnpackedBundlesLoadAndRender)
{
    const auto lv2 = root.getChildFile(lv2Folder);
    const auto vst3 = root.getChildFile(vst3Folder);
    const auto clap = root.getChildFile(clapFile);
    {
        const ScopedEnvironment path("LV2_PATH", lv2.getParentDirectory().getFullPathName());
        const auto listed = run({"lv2ls"}, false);
        ASSERT_TRUE(listed.started) << "lv2ls is missing: scripts/install-deps.sh installs lilv-utils";
        EXPECT_EQ(listed.output.trim().toStdString(), lv2Uri);
    }

    const auto tzstripExe = root.getChildFile("usr/bin/tzstrip").getFullPathName();
    juce::TemporaryFile lv2Out(".wav"), vst3Out(".wav"), clapOut(".wav");
    for (const auto& [bundle, out] :
         {std::pair{lv2, &lv2Out}, std::pair{vst3, &vst3Out}, std::pair{clap, &clapOut}})
    {
        const auto info = tzstrip({"info", bundle.getFullPathName()}, tzstripExe);
        ASSERT_EQ(info.exitCode, 0) << info.output;
        EXPECT_EQ(int(juce::JSON::parse(info.output)["latency"]), 45) << bundle.getFullPathName();
        const auto render = tzstrip({"render", bundle.getFullPathName(), out->getFile().getFullPathName(),
                                     "--rate", "48000", "--quiet"},
                                    tzstripExe);
        ASSERT_EQ(render.exitCode, 0) << render.output;
    }
    const auto vst3Audio = ScratchFolder::readWav(vst3Out.getFile().getFullPathName());
    EXPECT_GT(vst3Audio.getNumSamples(), 48000);
    for (const auto* other : {&lv2Out, &clapOut})
        EXPECT_LE(largestDifference(vst3Audio, ScratchFolder::readWav(other->getFile().getFullPathName())),
                  1e-6f);
}
