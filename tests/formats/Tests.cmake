# The LV2 bundle through lilv's tools and tzstrip, beside the VST3; the CLAP through its entry point and
# tzstrip's CLAP host (whose plug-in side the tests also use directly); and the Debian package, which the test
# command builds before it runs the tests.
file(GLOB TZ_FORMAT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(format_tests ${TZ_FORMAT_TESTS} ${CMAKE_SOURCE_DIR}/tools/tzstrip/ClapPlugin.cpp
    ${CMAKE_SOURCE_DIR}/tools/tzstrip/ClapEditor.cpp)
target_include_directories(format_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools/tzstrip)
target_link_libraries(format_tests PRIVATE tz_plugin_code GTest::gtest_main clap ${CMAKE_DL_LIBS})

# A CLAP that breaks a strict host's rules, to show that tzstrip's CLAP host catches each.
add_library(tz_rule_breaking_clap MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/RuleBreakingClap.cpp)
target_link_libraries(tz_rule_breaking_clap PRIVATE clap)
set_target_properties(tz_rule_breaking_clap PROPERTIES PREFIX "" SUFFIX ".clap")
target_compile_options(tz_rule_breaking_clap PRIVATE ${TZ_WARNINGS})

target_compile_definitions(format_tests PRIVATE
    TZ_VST3_BUNDLE="$<TARGET_FILE_DIR:TZStrip_VST3>/../.."
    TZ_LV2_BUNDLE="$<TARGET_FILE_DIR:TZStrip_LV2>"
    TZ_CLAP_BUNDLE="$<TARGET_FILE:TZStrip_CLAP>"
    TZ_RULE_BREAKING_CLAP="$<TARGET_FILE:tz_rule_breaking_clap>"
    TZ_PACKAGE_FILE="${TZ_PACKAGE_FILE}"
    TZSTRIP_EXE="$<TARGET_FILE:tzstrip>")
target_compile_options(format_tests PRIVATE ${TZ_WARNINGS})
add_dependencies(format_tests TZStrip_VST3 TZStrip_LV2 TZStrip_CLAP tzstrip tz_rule_breaking_clap)
gtest_discover_tests(format_tests DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/test-home")
