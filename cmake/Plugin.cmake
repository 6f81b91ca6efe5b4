# The VST3, LV2 and Standalone plug-in on Debian's JUCE, and the command-line host.
find_package(JUCE CONFIG REQUIRED)

# LV2 hosts know the plug-in by this URI: it stays the same in every release.
set(TZ_LV2_URI "http://omvi.audio/plugins/ondrel-channel")
# The LV2 binary's file name: the manifest names it as an IRI, in which lilv hosts reject escaped spaces.
set(TZ_LV2_BINARY_NAME "OndrelChannel")

set(TZ_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0)

include(cmake/Resources.cmake)

# The readers of stored files (settings documents and plain decimal numbers) and the places of the preset
# files, below the processor and the editor, compiled once for the plug-in and for tzstrip. Those two each compile JUCE for themselves, so this
# takes only JUCE's core headers and finds its code in whichever binary links it.
add_library(tz_stored STATIC src/shared/StoredXml.cpp src/shared/StoredNumber.cpp src/shared/PresetFiles.cpp)
target_include_directories(tz_stored PUBLIC src PRIVATE $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(tz_stored PRIVATE ${TZ_JUCE_DEFINITIONS}
    $<TARGET_PROPERTY:juce::juce_core,INTERFACE_COMPILE_DEFINITIONS>)
target_compile_options(tz_stored PRIVATE ${TZ_WARNINGS})

juce_add_plugin(TZStrip
    COMPANY_NAME "OMVI Audio"
    COMPANY_WEBSITE ""
    COMPANY_EMAIL ""
    PRODUCT_NAME "OMVI Audio Ondrel Channel"
    VERSION 1.2.4
    PLUGIN_MANUFACTURER_CODE Mvoq
    PLUGIN_CODE Qzmn
    FORMATS VST3 LV2 Standalone
    LV2URI ${TZ_LV2_URI}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    VST3_CATEGORIES Fx Dynamics EQ)

# The CLAP, built from the same shared code by the vendored helper (third_party/clap-juce-extensions, MIT).
add_subdirectory(third_party/clap-juce-extensions EXCLUDE_FROM_ALL)
clap_juce_extensions_plugin(TARGET TZStrip
    CLAP_ID "audio.omvi.ondrel-channel"
    CLAP_FEATURES audio-effect equalizer compressor mixing stereo mono
    # A choice reaches CLAP hosts as its index in whole steps, as VST3 hosts see it stepped.
    CLAP_USE_JUCE_PARAMETER_RANGES DISCRETE)

file(GLOB TZ_PLUGIN_SOURCES CONFIGURE_DEPENDS
    src/processor/*.cpp src/editor/*.cpp src/controls/*.cpp src/shared/*.cpp)
list(REMOVE_ITEM TZ_PLUGIN_SOURCES ${CMAKE_SOURCE_DIR}/src/shared/StoredXml.cpp
    ${CMAKE_SOURCE_DIR}/src/shared/StoredNumber.cpp ${CMAKE_SOURCE_DIR}/src/shared/PresetFiles.cpp)
target_sources(TZStrip PRIVATE ${TZ_PLUGIN_SOURCES})
target_compile_definitions(TZStrip PUBLIC ${TZ_JUCE_DEFINITIONS})
# Debian's JUCE puts in the product name as the LV2 URI unless the URI is defined before its settings check.
target_compile_definitions(TZStrip PRIVATE "JucePlugin_LV2URI=\"${TZ_LV2_URI}\"")
target_include_directories(TZStrip PUBLIC src)
target_link_libraries(TZStrip
    PRIVATE juce::juce_audio_utils
    PUBLIC tz_core tz_stored juce::juce_recommended_config_flags)
target_link_libraries(TZStrip PRIVATE TZStripResources)
set_source_files_properties(${TZ_PLUGIN_SOURCES} PROPERTIES COMPILE_OPTIONS "${TZ_WARNINGS}")
set_target_properties(TZStrip_LV2 PROPERTIES PREFIX "" OUTPUT_NAME ${TZ_LV2_BINARY_NAME})
# After the manifest helper has written the description.
add_custom_command(TARGET TZStrip_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DDESCRIPTION=$<TARGET_FILE_DIR:TZStrip_LV2>/dsp.ttl"
            -P ${CMAKE_SOURCE_DIR}/cmake/FixLv2Description.cmake
    VERBATIM)

# What a tool, test or benchmark needs to build against the plug-in's shared code: the library, its include
# folders (JUCE's modules among them) and its definitions.
add_library(tz_plugin_code INTERFACE)
target_link_libraries(tz_plugin_code INTERFACE TZStrip)
target_include_directories(tz_plugin_code INTERFACE $<TARGET_PROPERTY:TZStrip,INCLUDE_DIRECTORIES>)
target_compile_definitions(tz_plugin_code INTERFACE $<TARGET_PROPERTY:TZStrip,COMPILE_DEFINITIONS>)

include(cmake/Manual.cmake)

add_subdirectory(tools)

# The LV2 manifest is written by a helper that loads the built module into a plain process, where a sanitized
# module cannot run: sanitized builds leave the LV2, its tests and the package out.
if(TZ_FUZZ OR TZ_TSAN)
    set(TZ_WITH_LV2 OFF)
    set_target_properties(TZStrip_LV2 PROPERTIES EXCLUDE_FROM_ALL TRUE)
else()
    set(TZ_WITH_LV2 ON)
    include(cmake/Package.cmake)
endif()
if(TZ_FUZZ)
    # A sanitized module takes the sanitizer runtime from the host that loads it (tzstrip, the tests).
    target_link_options(TZStrip_VST3 PRIVATE -Wl,-z,undefs)
endif()
