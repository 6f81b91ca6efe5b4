file(GLOB TZ_PLUGIN_BENCH CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(tz_bench_plugin ${TZ_PLUGIN_BENCH})
target_link_libraries(tz_bench_plugin PRIVATE tz_plugin_code benchmark::benchmark_main)
target_compile_options(tz_bench_plugin PRIVATE ${TZ_WARNINGS})
