# The editor in-process: the panel, its painting and sizes, and the right-click menu.
tz_add_test_folder(plugin_tests)
