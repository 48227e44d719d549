# Checks that the window areas include only the areas below them, that
# nothing under platform/ reaches up into core/, app/ or gui/, and that the
# station's window does not include the program's entry that creates it.
# Run as
#   cmake -DSOURCE_DIR=<top of the sources> -P check_layers.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# Each area of gui/ and the areas its files may include besides its own.
set(allowed_common "")
set(allowed_widgets common)
set(allowed_logviews "")
set(allowed_device common widgets)
set(allowed_pages common widgets)
set(allowed_editor common widgets)
set(allowed_browser common widgets logviews)
set(allowed_options common widgets)
set(allowed_window common widgets logviews device pages editor browser options)
set(allowed_desktop window)
set(areas common widgets logviews device pages editor browser options window desktop)

set(failures "")

file(GLOB entries RELATIVE ${SOURCE_DIR}/gui ${SOURCE_DIR}/gui/*)
foreach(entry IN LISTS entries)
    if(NOT IS_DIRECTORY ${SOURCE_DIR}/gui/${entry})
        if(NOT entry STREQUAL "CMakeLists.txt")
            string(APPEND failures "gui/${entry}: a file beside the areas\n")
        endif()
    elseif(NOT entry IN_LIST areas)
        string(APPEND failures "gui/${entry}: an area this check does not know\n")
    endif()
endforeach()

foreach(area IN LISTS areas)
    file(GLOB files ${SOURCE_DIR}/gui/${area}/*.h ${SOURCE_DIR}/gui/${area}/*.cpp
         ${SOURCE_DIR}/gui/${area}/*.ui)
    foreach(file IN LISTS files)
        file(STRINGS ${file} lines REGEX "(#include \"|<header>)gui/[a-z]+/")
        foreach(line IN LISTS lines)
            string(REGEX MATCH "gui/([a-z]+)/" _ "${line}")
            set(target ${CMAKE_MATCH_1})
            if(NOT target STREQUAL area AND NOT target IN_LIST allowed_${area})
                file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
                string(APPEND failures "${shown}: ${area} includes gui/${target}: ${line}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

file(GLOB_RECURSE platform_files ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp)
foreach(file IN LISTS platform_files)
    file(STRINGS ${file} lines REGEX "#include \"(core|app|gui)/")
    foreach(line IN LISTS lines)
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        string(APPEND failures "${shown}: platform reaches up: ${line}\n")
    endforeach()
endforeach()

file(STRINGS ${SOURCE_DIR}/production/flashtoolwindow.cpp lines
     REGEX "#include \"production/productionmain.h\"")
if(lines)
    string(APPEND failures "production/flashtoolwindow.cpp includes the program's entry\n")
endif()

if(failures)
    message(FATAL_ERROR "Layer check failed:\n${failures}")
endif()
message(STATUS "Layers hold")
