# The plug-in's tests, in-process against its classes and through the built VST3 bundle with tzstrip: one
# executable, filled by the subsystems' folders, with the helpers they share in support/.
add_executable(plugin_tests ${CMAKE_SOURCE_DIR}/tools/tzstrip/VirtualDisplay.cpp
    ${CMAKE_SOURCE_DIR}/tools/tzstrip/SafeWrite.cpp ${CMAKE_SOURCE_DIR}/tools/tzstrip/InputFile.cpp)
find_package(X11 REQUIRED)
target_link_libraries(plugin_tests PRIVATE tz_plugin_code GTest::gtest_main X11::X11)
target_include_directories(plugin_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools ${CMAKE_CURRENT_LIST_DIR}/../support)
target_compile_definitions(plugin_tests PRIVATE
    TZ_VST3_BUNDLE="$<TARGET_FILE_DIR:TZStrip_VST3>/../.."
    TZSTRIP_EXE="$<TARGET_FILE:tzstrip>")
target_compile_options(plugin_tests PRIVATE ${TZ_WARNINGS})
add_dependencies(plugin_tests TZStrip_VST3 tzstrip)
gtest_discover_tests(plugin_tests DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/test-home")
