# Corrects two things JUCE 7.0.5's LV2 client writes into the plug-in's description (dsp.ttl):
# - a scale point of an enumerated parameter carries its normalised value (0 to 1) while the parameter's
#   range is in plain units (a choice of three runs from 0 to 2), so hosts would offer and send wrong values:
#   each scale point gets its plain value, the range's minimum plus its place in the list;
# - the sidechain's port is marked optional, but the client reads every audio input it declares, so a host
#   that leaves it unconnected would crash it: the port is required, like the others.
# Called as a script: cmake -DDESCRIPTION=.../dsp.ttl -P FixLv2Description.cmake
file(READ ${DESCRIPTION} text)
string(REPLACE "\t\tlv2:portProperty lv2:connectionOptional ;\n" "" text "${text}")

# Statements are separated by blank lines; CMake lists need the Turtle semicolons out of the way.
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "\n\n" ";" statements "${text}")
set(fixed "")
foreach(statement IN LISTS statements)
    if(statement MATCHES "lv2:scalePoint" AND statement MATCHES "lv2:minimum (-?[0-9]+)[ \t]")
        set(value ${CMAKE_MATCH_1})
        set(rest "${statement}")
        set(statement "")
        string(FIND "${rest}" "rdf:value " at)
        while(at GREATER -1)
            string(SUBSTRING "${rest}" 0 ${at} before)
            math(EXPR after "${at} + 10")
            string(SUBSTRING "${rest}" ${after} -1 rest)
            string(REGEX REPLACE "^[^ \t\n]+" "" rest "${rest}")
            string(APPEND statement "${before}rdf:value ${value}")
            math(EXPR value "${value} + 1")
            string(FIND "${rest}" "rdf:value " at)
        endwhile()
        string(APPEND statement "${rest}")
    endif()
    list(APPEND fixed "${statement}")
endforeach()
string(REPLACE ";" "\n\n" text "${fixed}")
string(REPLACE "<semicolon>" ";" text "${text}")
file(WRITE ${DESCRIPTION} "${text}")
