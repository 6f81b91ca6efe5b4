# The circuit simulator, the baked op-amp and VCA curves and the transformer.
tz_add_test_folder(core_tests)
