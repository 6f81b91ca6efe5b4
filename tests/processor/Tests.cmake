# The processor in-process: its parameters, audio callback, state, presets, stored files and edit history.
tz_add_test_folder(plugin_tests)
