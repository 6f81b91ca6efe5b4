# The Debian package (cmake --build DIR --target package): the three plug-ins in the folders hosts scan, the
# command-line host, and the README and licence texts. dpkg-shlibdeps works out the runtime dependencies.
set(TZ_PACKAGE_NAME omvi-ondrel-channel)
set(TZ_PACKAGE_DOCS share/doc/${TZ_PACKAGE_NAME})

install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:TZStrip_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:TZStrip_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
    DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(FILES "$<TARGET_FILE:TZStrip_CLAP>" "$<TARGET_FILE_DIR:TZStrip_CLAP>/${TZ_CLAP_MANUAL}"
    DESTINATION lib/clap)
install(TARGETS tzstrip RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${TZ_PACKAGE_DOCS})

# The copyright file: our licence, the notices of the code of others built into the binaries, and the licence
# texts of the vendored CLAP sources as they came.
set(TZ_CLAP_SOURCES ${CMAKE_SOURCE_DIR}/third_party/clap-juce-extensions)
set(TZ_COPYRIGHT_PARTS
    ${CMAKE_SOURCE_DIR}/LICENSE
    ${CMAKE_SOURCE_DIR}/resources/package/notices.txt
    ${TZ_CLAP_SOURCES}/LICENSE.md
    ${TZ_CLAP_SOURCES}/clap-libs/clap/LICENSE
    ${TZ_CLAP_SOURCES}/clap-libs/clap-helpers/LICENSE)
set(TZ_COPYRIGHT_TITLES "" "" "clap-juce-extensions" "CLAP headers" "clap-helpers")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TZ_COPYRIGHT_PARTS})
set(TZ_COPYRIGHT_TEXT "")
foreach(part title IN ZIP_LISTS TZ_COPYRIGHT_PARTS TZ_COPYRIGHT_TITLES)
    file(READ ${part} text)
    if(title)
        string(APPEND TZ_COPYRIGHT_TEXT "\n${title} (MIT licence)\n\n")
    endif()
    string(APPEND TZ_COPYRIGHT_TEXT "${text}")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/package/copyright "${TZ_COPYRIGHT_TEXT}")
install(FILES ${CMAKE_BINARY_DIR}/package/copyright DESTINATION ${TZ_PACKAGE_DOCS})

execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE TZ_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(TZ_PACKAGE_FILE ${CMAKE_BINARY_DIR}/${TZ_PACKAGE_NAME}_${PROJECT_VERSION}_${TZ_PACKAGE_ARCHITECTURE}.deb)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TZ_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "OMVI Audio")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Console channel strip effect as VST3, LV2 and CLAP plug-ins")
set(CPACK_PACKAGE_DESCRIPTION "OMVI Audio Ondrel Channel: mic and line input with transformer, filters, a \
four-band equaliser, compressor and gate with external key, VCA, fader and output stage, as VST3, LV2 and \
CLAP plug-ins for Linux hosts, with tzstrip, a command-line host for rendering files through them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "OMVI Audio")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TZ_PACKAGE_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_filename_component(CPACK_DEBIAN_FILE_NAME ${TZ_PACKAGE_FILE} NAME)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
