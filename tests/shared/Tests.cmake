# The shared services: design settings, the LED bargraph, stored numbers and the embedded resources.
tz_add_test_folder(plugin_tests)
