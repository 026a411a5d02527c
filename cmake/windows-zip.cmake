# quellbrand-windows-zip: quellbrand.exe, quellbrand-cli.exe and their README in one zip for Windows users,
# build-windows/quellbrand-cli-VERSION-windows-x86_64.zip (make windows copies it to dist/).
# The window, where the build makes it (QUELLBRAND_WINDOW).
set(quellbrand_window_exe)
set(quellbrand_window_target)
if(QUELLBRAND_WINDOW)
    set(quellbrand_window_exe $<TARGET_FILE:quellbrand>)
    set(quellbrand_window_target quellbrand)
endif()
set(QUELLBRAND_ZIP_NAME quellbrand-cli-${PROJECT_VERSION}-windows-x86_64)
set(QUELLBRAND_ZIP_STAGE ${CMAKE_BINARY_DIR}/zip/${QUELLBRAND_ZIP_NAME})
configure_file(${PROJECT_SOURCE_DIR}/docs/windows-README.txt.in
               ${CMAKE_BINARY_DIR}/zip/README.txt @ONLY NEWLINE_STYLE CRLF)
add_custom_target(quellbrand-windows-zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUELLBRAND_ZIP_STAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUELLBRAND_ZIP_STAGE}
    COMMAND ${CMAKE_COMMAND} -E copy ${quellbrand_window_exe} $<TARGET_FILE:quellbrand-cli>
            ${CMAKE_BINARY_DIR}/zip/README.txt
            ${QUELLBRAND_ZIP_STAGE}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${QUELLBRAND_ZIP_NAME}.zip --format=zip
            ${QUELLBRAND_ZIP_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/zip
    DEPENDS ${quellbrand_window_target} quellbrand-cli
    COMMENT "Packing ${QUELLBRAND_ZIP_NAME}.zip"
    VERBATIM)
