# The channel strip, its equaliser, dynamics, supply and oversampling.
tz_add_test_folder(core_tests)
