# Installs into a fresh prefix and checks what a desktop needs is there and valid: the launcher,
# the software-centre metadata, the icons, the manual pages, the shell completions and the
# archives' file type.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE installed
                OUTPUT_QUIET)
if(NOT installed EQUAL 0)
    message(FATAL_ERROR "cmake --install failed")
endif()
set(launcher share/applications/${APP_ID}.desktop)
set(metainfo share/metainfo/${APP_ID}.metainfo.xml)
set(expected bin/quellbrand bin/quellbrand-cli ${launcher} ${metainfo}
    share/mime/packages/quellbrand.xml share/man/man1/quellbrand.1 share/man/man1/quellbrand-cli.1
    share/icons/hicolor/scalable/apps/quellbrand.svg
    share/bash-completion/completions/quellbrand-cli share/zsh/vendor-completions/_quellbrand-cli
    share/fish/vendor_completions.d/quellbrand-cli.fish)
foreach(size 16 32 48 64 128 256)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/quellbrand.png)
endforeach()
foreach(file ${expected} ${EXTRA})
    if(NOT EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

# Each validator on its file; each must accept it without a word.
set(checks
    "desktop-file-validate|${launcher}"
    "appstreamcli validate --no-net --pedantic --explain|${metainfo}")
foreach(check ${checks})
    string(REPLACE "|" ";" check "${check}")
    list(GET check 0 command)
    list(GET check 1 file)
    separate_arguments(command)
    list(GET command 0 tool)
    find_program(${tool}_path ${tool})
    if(NOT ${tool}_path)
        message(FATAL_ERROR "${tool} is not installed")
    endif()
    execute_process(COMMAND ${command} ${PREFIX}/${file}
                    RESULT_VARIABLE valid OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(NOT valid EQUAL 0)
        message(FATAL_ERROR "${tool} rejects ${file}: ${said}")
    endif()
endforeach()

# An install elsewhere than the user's own data folder leaves the databases alone.
if(EXISTS ${PREFIX}/share/mime/mime.cache)
    message(FATAL_ERROR "an install into ${PREFIX} built a MIME database there")
endif()

# The file type, as a desktop's MIME database would read it: .CDF in any case is ours.
execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_DIRS=${PREFIX}/share
                        update-mime-database ${PREFIX}/share/mime
                RESULT_VARIABLE updated ERROR_VARIABLE said)
file(STRINGS ${PREFIX}/share/mime/globs2 globs REGEX "application/x-cdf-archive")
if(NOT updated EQUAL 0 OR NOT said STREQUAL "" OR NOT globs MATCHES "60:application/x-cdf-archive:\\*\\.cdf(;|$)")
    message(FATAL_ERROR "the file type is not read as written: ${said} ${globs}")
endif()
file(REMOVE_RECURSE ${PREFIX})

# Into the user's own data folder (--prefix ~/.local), the install makes the type active itself.
set(home ${PREFIX}-home)
file(REMOVE_RECURSE ${home})
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home} --unset=XDG_DATA_HOME --unset=DESTDIR
                        ${CMAKE_COMMAND} --install ${BUILD} --prefix ${home}/.local
                RESULT_VARIABLE installed OUTPUT_QUIET)
file(STRINGS ${home}/.local/share/mime/globs2 globs REGEX "application/x-cdf-archive")
if(NOT installed EQUAL 0 OR NOT globs MATCHES "application/x-cdf-archive")
    message(FATAL_ERROR "an install into ~/.local left the file type inactive: ${globs}")
endif()
file(REMOVE_RECURSE ${home})
