# The manual: one self-contained HTML page, installed beside the plug-in in every bundle it builds.
set(TZ_MANUAL ${CMAKE_BINARY_DIR}/manual/manual.html)
set(TZ_MANUAL_TEMPLATE ${CMAKE_SOURCE_DIR}/resources/manual/manual.html.in)
set(TZ_MANUAL_SCREENSHOT ${CMAKE_SOURCE_DIR}/docs/panel.png)
set(TZ_MANUAL_PARAMETERS ${CMAKE_BINARY_DIR}/manual/parameters.html)
# The parameter reference's rows, printed from the control table.
add_executable(tz_manual_table ${CMAKE_SOURCE_DIR}/tools/manualtable/ManualTable.cpp)
target_include_directories(tz_manual_table PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(tz_manual_table PRIVATE ${TZ_WARNINGS})
add_custom_command(OUTPUT ${TZ_MANUAL_PARAMETERS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/manual
    COMMAND tz_manual_table > ${TZ_MANUAL_PARAMETERS}
    DEPENDS tz_manual_table
    COMMENT "Writing the manual's parameter reference")
add_custom_command(OUTPUT ${TZ_MANUAL}
    COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${TZ_MANUAL_TEMPLATE} -DSCREENSHOT=${TZ_MANUAL_SCREENSHOT}
            -DPARAMETERS=${TZ_MANUAL_PARAMETERS} -DOUTPUT=${TZ_MANUAL} -P ${CMAKE_SOURCE_DIR}/cmake/MakeManual.cmake
    DEPENDS ${TZ_MANUAL_TEMPLATE} ${TZ_MANUAL_SCREENSHOT} ${TZ_MANUAL_PARAMETERS}
            ${CMAKE_SOURCE_DIR}/cmake/MakeManual.cmake
    COMMENT "Writing the manual")
add_custom_target(TZManual DEPENDS ${TZ_MANUAL})

# The VST3 keeps it in its bundle's resources, the LV2 and the standalone beside their binaries, the CLAP,
# which is one file, beside that file under its name.
function(tz_ship_manual target destination name)
    add_dependencies(${target} TZManual)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${destination}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TZ_MANUAL} "${destination}/${name}"
        VERBATIM)
endfunction()
tz_ship_manual(TZStrip_VST3 "$<TARGET_FILE_DIR:TZStrip_VST3>/../Resources" manual.html)
tz_ship_manual(TZStrip_LV2 "$<TARGET_FILE_DIR:TZStrip_LV2>" manual.html)
tz_ship_manual(TZStrip_Standalone "$<TARGET_FILE_DIR:TZStrip_Standalone>" manual.html)
set(TZ_CLAP_MANUAL "OMVI Audio Ondrel Channel.html")
tz_ship_manual(TZStrip_CLAP "$<TARGET_FILE_DIR:TZStrip_CLAP>" ${TZ_CLAP_MANUAL})
