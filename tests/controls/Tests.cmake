# The controls: knobs, faders, buttons, drag boxes and their look-and-feels.
tz_add_test_folder(plugin_tests)
