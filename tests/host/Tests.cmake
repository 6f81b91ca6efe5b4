# The built VST3 bundle loaded by tzstrip as a host loads it: renders, state, files and the editor under
# a virtual display with real input events.
tz_add_test_folder(plugin_tests)
