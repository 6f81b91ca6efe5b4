# The Debian package (cmake --build DIR --target package): both bundles in the folders hosts scan, the
# command-line host, and the README and licence texts. dpkg-shlibdeps works out the runtime dependencies.
set(TZ_PACKAGE_NAME omvi-ondrel-channel)
set(TZ_PACKAGE_DOCS share/doc/${TZ_PACKAGE_NAME})

install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:TZStrip_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:TZStrip_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
    DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(TARGETS tzstrip RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${TZ_PACKAGE_DOCS})
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${TZ_PACKAGE_DOCS} RENAME copyright)

execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE TZ_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(TZ_PACKAGE_FILE ${CMAKE_BINARY_DIR}/${TZ_PACKAGE_NAME}_${PROJECT_VERSION}_${TZ_PACKAGE_ARCHITECTURE}.deb)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TZ_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "OMVI Audio")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Console channel strip effect as VST3 and LV2 plug-ins")
set(CPACK_PACKAGE_DESCRIPTION "OMVI Audio Ondrel Channel: mic and line input with transformer, filters, a \
four-band equaliser, compressor and gate with external key, VCA, fader and output stage, as VST3 and LV2 \
plug-ins for Linux hosts, with tzstrip, a command-line host for rendering files through them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "OMVI Audio")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TZ_PACKAGE_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_filename_component(CPACK_DEBIAN_FILE_NAME ${TZ_PACKAGE_FILE} NAME)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
