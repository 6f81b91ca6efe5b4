// The built CLAP, opened as a CLAP host opens it: through its entry point, its plug-in factory and the
// descriptor of the one plug-in it holds.
#include <clap/clap.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>
#include <string>

namespace
{
// The CLAP's library opened for as long as this lives, and its entry point initialised.
struct OpenedClap
{
    void* library = dlopen(TZ_CLAP_BUNDLE, RTLD_NOW | RTLD_LOCAL);
    const clap_plugin_entry_t* entry =
        library != nullptr ? static_cast<const clap_plugin_entry_t*>(dlsym(library, "clap_entry")) : nullptr;
    bool initialised = entry != nullptr && entry->init(TZ_CLAP_BUNDLE);

    ~OpenedClap()
    {
        if (initialised)
            entry->deinit();
        if (library != nullptr)
            dlclose(library);
    }
};
} // namespace

TEST(Clap, EntryFactoryAndDescriptor)
{
    const OpenedClap clap;
    ASSERT_NE(clap.library, nullptr) << dlerror();
    ASSERT_NE(clap.entry, nullptr);
    EXPECT_TRUE(clap_version_is_compatible(clap.entry->clap_version));
    ASSERT_TRUE(clap.initialised);
    const auto* factory =
        static_cast<const clap_plugin_factory_t*>(clap.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    const auto* descriptor = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->id, "audio.omvi.ondrel-channel");
    EXPECT_STREQ(descriptor->vendor, "OMVI Audio");
    EXPECT_STREQ(descriptor->version, "1.2.4");
    std::set<std::string> features;
    for (const char* const* f = descriptor->features; f != nullptr && *f != nullptr; ++f)
        features.insert(*f);
    for (const char* wanted :
         {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_EQUALIZER, CLAP_PLUGIN_FEATURE_COMPRESSOR,
          CLAP_PLUGIN_FEATURE_MIXING, CLAP_PLUGIN_FEATURE_STEREO, CLAP_PLUGIN_FEATURE_MONO})
        EXPECT_EQ(features.count(wanted), 1u) << wanted;
}
