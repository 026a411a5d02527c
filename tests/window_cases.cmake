# The window's behaviour cases, built against whichever toolkit backend this build has: Qt
# (offscreen) on Linux, Win32 under Wine in the Windows build.
add_executable(quellbrand-test-window-cases ${CMAKE_CURRENT_LIST_DIR}/window_cases.cpp)
target_include_directories(quellbrand-test-window-cases PRIVATE ${CMAKE_CURRENT_LIST_DIR}/portable)
target_link_libraries(quellbrand-test-window-cases PRIVATE quellbrand_app quellbrand_portable_fixtures)
if(WIN32)
    # Wine makes windows only on a display: a private X server of the test's own.
    add_test(NAME test_window_cases
             COMMAND ${PROJECT_SOURCE_DIR}/tools/on_private_x.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                     $<TARGET_FILE:quellbrand-test-window-cases>)
    set_tests_properties(test_window_cases PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
    quellbrand_wine_tests(test_window_cases)
else()
    # Qt's test functions make the clicks, keys and drops there.
    find_package(Qt6 REQUIRED COMPONENTS Test)
    target_link_libraries(quellbrand-test-window-cases PRIVATE Qt6::Test)
    add_test(NAME test_window_cases COMMAND quellbrand-test-window-cases)
    set_tests_properties(test_window_cases PROPERTIES TIMEOUT 120)
    set_tests_properties(test_window_cases PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

if(WIN32)
    # The real window under Wine, driven as a person drives it; screenshots at 96 and 144 dpi in
    # real-window-shots/.
    add_test(NAME real_window_wine
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/real_window_wine.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                     $<TARGET_FILE:quellbrand> ${PROJECT_SOURCE_DIR}/samples/sample.CDF
                     ${CMAKE_BINARY_DIR}/real-window-shots)
    set_tests_properties(real_window_wine PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77
                         RUN_SERIAL ON)
    quellbrand_wine_tests(real_window_wine)
    # Both programs run on a bare Windows: they import only its own DLLs.
    foreach(program quellbrand quellbrand-cli)
        add_test(NAME imports_${program}
                 COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${program}>
                         -P ${CMAKE_CURRENT_LIST_DIR}/imports_system_dlls.cmake)
    endforeach()
endif()
