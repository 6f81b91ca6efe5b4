# State access from a host thread while audio runs; the test command also builds it with ThreadSanitizer.
add_executable(thread_tests)
tz_add_test_folder(thread_tests)
target_link_libraries(thread_tests PRIVATE tz_plugin_code GTest::gtest_main)
target_compile_options(thread_tests PRIVATE ${TZ_WARNINGS})
gtest_discover_tests(thread_tests DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/test-home")
