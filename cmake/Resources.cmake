# The knob bitmaps and the maker's logo, compiled into the plug-in as BinaryData (drawn by tools/resgen).
set(TZ_RESOURCE_IMAGES
    ${CMAKE_CURRENT_LIST_DIR}/../resources/knob_red.png
    ${CMAKE_CURRENT_LIST_DIR}/../resources/knob_green.png
    ${CMAKE_CURRENT_LIST_DIR}/../resources/knob_blue.png
    ${CMAKE_CURRENT_LIST_DIR}/../resources/knob_brown.png
    ${CMAKE_CURRENT_LIST_DIR}/../resources/knob_black.png
    ${CMAKE_CURRENT_LIST_DIR}/../resources/omvi_logo.png)
juce_add_binary_data(TZStripResources SOURCES ${TZ_RESOURCE_IMAGES})
set_target_properties(TZStripResources PROPERTIES POSITION_INDEPENDENT_CODE ON)
# JUCE 7's binary-data rule depends on its file list only: reconfigure when an image changes, which
# rewrites that list and so re-encodes the images.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TZ_RESOURCE_IMAGES})
