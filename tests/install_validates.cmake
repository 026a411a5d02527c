# Installs into a fresh prefix and checks what a desktop needs is there and valid.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE installed
                OUTPUT_QUIET)
if(NOT installed EQUAL 0)
    message(FATAL_ERROR "cmake --install failed")
endif()
set(expected bin/quellbrand bin/quellbrand-cli share/man/man1/quellbrand-cli.1
    share/applications/quellbrand.desktop
    share/icons/hicolor/scalable/apps/quellbrand.svg)
foreach(size 16 32 48 64 128 256)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/quellbrand.png)
endforeach()
foreach(file ${expected})
    if(NOT EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
find_program(VALIDATE desktop-file-validate)
if(NOT VALIDATE)
    message(FATAL_ERROR "desktop-file-validate is not installed")
endif()
execute_process(COMMAND ${VALIDATE} ${PREFIX}/share/applications/quellbrand.desktop
                RESULT_VARIABLE valid OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT valid EQUAL 0 OR NOT said STREQUAL "")
    message(FATAL_ERROR "the launcher does not validate: ${said}")
endif()
file(REMOVE_RECURSE ${PREFIX})
