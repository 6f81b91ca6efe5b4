# Writes the manual page with the panel's screenshot inside it, as a data URL, and the parameter reference's
# rows printed from the control table.
# Called as a script: cmake -DTEMPLATE=... -DSCREENSHOT=... -DPARAMETERS=... -DOUTPUT=... -P MakeManual.cmake
execute_process(COMMAND base64 -w0 ${SCREENSHOT}
    OUTPUT_VARIABLE TZ_PANEL_PNG_BASE64
    RESULT_VARIABLE encoded
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT encoded EQUAL 0)
    message(FATAL_ERROR "could not encode ${SCREENSHOT}")
endif()
file(READ ${PARAMETERS} TZ_PARAMETER_ROWS)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
