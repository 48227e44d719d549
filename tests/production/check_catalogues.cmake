# Checks that the station's catalogues translate every text its sources mark
# for translation: lupdate runs over the sources into a copy of each catalogue,
# and any message it leaves unfinished (new or untranslated) or vanished (no
# longer in the sources) fails the check, named with its context and text.
# Run as
#   cmake -DLUPDATE=<lupdate> -DSOURCE_DIR=<top of the sources>
#         -DSOURCES=<a|b|...> -DCATALOGUES=<a.ts|b.ts|...> -DWORK_DIR=<scratch>
#         -P check_catalogues.cmake

cmake_minimum_required(VERSION 3.25)

foreach(_var IN ITEMS LUPDATE SOURCE_DIR SOURCES CATALOGUES WORK_DIR)
    if(NOT ${_var})
        message(FATAL_ERROR "${_var} is not set")
    endif()
endforeach()
string(REPLACE "|" ";" _sources "${SOURCES}")
string(REPLACE "|" ";" _catalogues "${CATALOGUES}")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# The messages of a catalogue's text whose translation carries one of the
# given types, each as "context: source".
function(flagged_messages text types out)
    set(found "")
    set(rest "${text}")
    while(TRUE)
        string(FIND "${rest}" "<context>" start)
        if(start EQUAL -1)
            break()
        endif()
        string(SUBSTRING "${rest}" ${start} -1 rest)
        string(FIND "${rest}" "</context>" end)
        string(SUBSTRING "${rest}" 0 ${end} context)
        string(SUBSTRING "${rest}" ${end} -1 rest)
        string(REGEX MATCH "<name>([^<]*)</name>" _ "${context}")
        set(name "${CMAKE_MATCH_1}")
        while(TRUE)
            string(FIND "${context}" "<message" at)
            if(at EQUAL -1)
                break()
            endif()
            string(SUBSTRING "${context}" ${at} -1 context)
            string(FIND "${context}" "</message>" stop)
            string(SUBSTRING "${context}" 0 ${stop} message)
            string(SUBSTRING "${context}" ${stop} -1 context)
            string(REGEX MATCH "<translation type=\"([a-z]+)\"" _ "${message}")
            set(type "${CMAKE_MATCH_1}")
            if(type AND type IN_LIST types)
                string(REGEX MATCH "<source>([^<]*)</source>" _ "${message}")
                string(REPLACE "\n" "\\n" source "${CMAKE_MATCH_1}")
                # A list entry each: a semicolon of the text would split it.
                string(REPLACE ";" "," source "${source}")
                list(APPEND found "${name}: \"${source}\" (${type})")
            endif()
        endwhile()
    endwhile()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(catalogue IN LISTS _catalogues)
    get_filename_component(name ${catalogue} NAME)
    set(copy ${WORK_DIR}/${name})
    file(COPY_FILE ${catalogue} ${copy})
    execute_process(
        COMMAND ${LUPDATE} -locations none -I ${SOURCE_DIR} ${_sources} -ts ${copy}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    # lupdate leaves a catalogue it cannot place (no known language) as it
    # was and still ends with 0.
    if(NOT result EQUAL 0 OR output MATCHES "won't be updated")
        string(APPEND failures "${name}: lupdate failed (${result}):\n${output}\n")
        continue()
    endif()
    file(READ ${copy} text)
    flagged_messages("${text}" "unfinished;vanished;obsolete" flagged)
    foreach(entry IN LISTS flagged)
        string(APPEND failures "${name}: ${entry}\n")
    endforeach()
endforeach()

if(failures)
    message(FATAL_ERROR "Catalogues out of step with the sources (refresh them with the "
                        "brimwell_production_lupdate target, then translate):\n${failures}")
endif()
list(LENGTH _catalogues count)
message(STATUS "${count} catalogues translate every marked text")
