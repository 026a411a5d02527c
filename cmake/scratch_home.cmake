# Every test runs with a home and a configuration folder of its own in the build tree, so that
# nothing a test run writes there (Qt's settings, a font cache) lands in, or is read from, the
# folders of whoever runs the suite. Call once at the end of a folder's CMakeLists.txt: it covers
# the tests defined there. Under Wine only the configuration folder moves; Wine's own prefix is a
# fixture of its own.
function(quellbrand_scratch_homes)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        set(home ${CMAKE_BINARY_DIR}/test-homes/${test})
        file(MAKE_DIRECTORY ${home}/.config)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "XDG_CONFIG_HOME=${home}/.config")
        if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
            set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "HOME=${home}")
        endif()
    endforeach()
endfunction()
