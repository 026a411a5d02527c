# Cross-built Windows tests run under Wine (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR). Each
# test run gets a fresh Wine prefix in a temporary folder, made once before the first test and
# removed after the last: a CTest fixture that every Windows test requires.
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(QUELLBRAND_WINE_PREFIX_FILE ${CMAKE_BINARY_DIR}/wine-prefix.path)
    add_test(NAME wine_prefix_create
        COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh create ${QUELLBRAND_WINE_PREFIX_FILE})
    add_test(NAME wine_prefix_remove
        COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh remove ${QUELLBRAND_WINE_PREFIX_FILE})
    set_tests_properties(wine_prefix_create PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
    set_tests_properties(wine_prefix_remove PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
endif()

# Marks tests of the current folder as run under Wine; does nothing in other builds.
function(quellbrand_wine_tests)
    if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
        set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine
            ENVIRONMENT "QUELLBRAND_WINE_PREFIX_FILE=${QUELLBRAND_WINE_PREFIX_FILE}")
    endif()
endfunction()
