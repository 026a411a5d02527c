# quellbrand-cli.exe under Wine as a user would run it, with paths that hold non-ASCII characters
# and backslashes: listing, extracting (over existing and read-only files too), standard output
# byte for byte, the messages naming a path exactly as it was typed, and the editing commands.
#   -DCLI=the program -DMAKER=make_cli_archives -DRUN=what runs a Windows program -DWORK=folder
cmake_minimum_required(VERSION 3.21)

file(REMOVE_RECURSE "${WORK}")
set(folder "${WORK}/Ärchiv €")
set(out "${WORK}/Ausgabe ü")
file(MAKE_DIRECTORY "${folder}" "${out}")
execute_process(COMMAND ${RUN} ${MAKER} WORKING_DIRECTORY "${folder}" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
    message(FATAL_ERROR "make_cli_archives failed: ${made}")
endif()
file(RENAME "${folder}/names.CDF" "${folder}/Grüße.CDF")
file(COPY_FILE "${folder}/Grüße.CDF" "${WORK}/names-before-add.CDF")

# The Windows path Wine gives a path of this machine (its drive Z: is the root folder).
function(windows_path linux result)
    string(REPLACE "/" "\\" path "${linux}")
    set(${result} "Z:${path}" PARENT_SCOPE)
endfunction()
windows_path("${folder}/Grüße.CDF" archive)
windows_path("${out}" outWin)

set(failed 0)
# One case: CODE is the exit code; OUT and ERR_HAS must occur in standard output and error, ERR
# must be all of standard error; STDOUT_FILE keeps standard output for a byte comparison.
function(expect name)
    cmake_parse_arguments(PARSE_ARGV 1 case "" "CODE;OUT;ERR;ERR_HAS;STDOUT_FILE" "ARGS")
    set(capture OUTPUT_VARIABLE output)
    if(case_STDOUT_FILE)
        set(capture OUTPUT_FILE "${case_STDOUT_FILE}")
    endif()
    execute_process(COMMAND ${RUN} ${CLI} ${case_ARGS} WORKING_DIRECTORY "${WORK}"
                    RESULT_VARIABLE code ${capture} ERROR_VARIABLE errors)
    set(problems "")
    if(NOT code STREQUAL case_CODE)
        string(APPEND problems " exit code ${code}, expected ${case_CODE};")
    endif()
    foreach(part OUT ERR_HAS)
        set(text "${output}")
        if(part STREQUAL "ERR_HAS")
            set(text "${errors}")
        endif()
        if(DEFINED case_${part})
            string(FIND "${text}" "${case_${part}}" at)
            if(at EQUAL -1)
                string(APPEND problems " no \"${case_${part}}\" in ${part};")
            endif()
        endif()
    endforeach()
    if(DEFINED case_ERR AND NOT errors STREQUAL case_ERR)
        string(APPEND problems " messages not as expected;")
    endif()
    if(problems)
        message(SEND_ERROR "${name}:${problems}\n  output: ${output}\n  messages: ${errors}")
    else()
        message(STATUS "passed: ${name}")
    endif()
endfunction()

# Whether two files hold the same bytes.
function(expect_same name actual expected)
    file(SHA256 "${actual}" got)
    file(SHA256 "${expected}" want)
    if(NOT got STREQUAL want)
        message(SEND_ERROR "${name}: ${actual} does not hold the bytes of ${expected}")
    endif()
endfunction()

expect("list, absolute path with backslashes" CODE 0 OUT "café.txt" ARGS list "${archive}")
expect("list, relative path with backslashes" CODE 0 OUT "readme.txt"
       ARGS list "Ärchiv €\\Grüße.CDF")
expect("a missing archive, named as typed" CODE 2
       ERR "quellbrand-cli: Ärchiv €\\Fehlt ß.CDF: File not found.\n"
       ARGS list "Ärchiv €\\Fehlt ß.CDF")
expect("a missing folder" CODE 2 ERR "quellbrand-cli: Nirgends ö\\x.CDF: Invalid filename.\n"
       ARGS list "Nirgends ö\\x.CDF")
expect("a folder as the archive" CODE 2 ERR_HAS "File access denied." ARGS list "Ärchiv €")

expect("extract all into a folder with backslashes" CODE 0
       ARGS extract "${archive}" --all -o "${outWin}")
# Entry names become Windows names: Windows-1252 decoded, a device's name and a trailing dot
# guarded.
foreach(pair "readme.txt;1" "café.txt;2" "_CON;3" "notes_;4")
    list(GET pair 0 name)
    list(GET pair 1 n)
    expect_same("extracted ${name}" "${out}/${name}" "${folder}/entry-${n}.bin")
endforeach()

file(WRITE "${out}/readme.txt" "changed")
expect("an existing file is kept" CODE 1 ERR_HAS "File exists; not replaced without --overwrite."
       ARGS extract "${archive}" readme.txt -o "${outWin}")
file(READ "${out}/readme.txt" kept)
if(NOT kept STREQUAL "changed")
    message(SEND_ERROR "an existing file was changed without --overwrite")
endif()
expect("an existing file replaced" CODE 0 ARGS extract "${archive}" readme.txt -o "${outWin}"
       --overwrite)
expect_same("replaced readme.txt" "${out}/readme.txt" "${folder}/entry-1.bin")

file(WRITE "${out}/café.txt" "read-only")
file(CHMOD "${out}/café.txt" PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
expect("a read-only file is refused" CODE 1 ERR_HAS "File access denied."
       ARGS extract "${archive}" "café.txt" -o "${outWin}" --overwrite)
file(READ "${out}/café.txt" kept)
if(NOT kept STREQUAL "read-only")
    message(SEND_ERROR "a read-only file was changed")
endif()

expect("an entry to standard output, byte for byte" CODE 0
       STDOUT_FILE "${WORK}/stdout.bin" ARGS extract "${archive}" readme.txt --stdout)
expect_same("standard output" "${WORK}/stdout.bin" "${folder}/entry-1.bin")

# A full disk behind standard output, in the program's words, about the archive.
foreach(command "list" "verify")
    expect("${command} to a full disk" CODE 2 ERR "quellbrand-cli: ${archive}: Disk full.\n"
           STDOUT_FILE "/dev/full" ARGS ${command} "${archive}")
endforeach()

# The editing commands: a backup by a second name (a hard link), and a new archive packed from a
# folder whose name and files' names go beyond ASCII.
expect("add a file from a folder beyond ASCII" CODE 0
       ARGS add "${archive}" "Ärchiv €\\entry-2.bin" --name "zusätzlich")
expect("the added entry is listed" CODE 0 OUT "zusätzlich" ARGS list "${archive}")
expect("restore takes the change back" CODE 0 ARGS restore "${archive}")
expect_same("the archive as it was" "${folder}/Grüße.CDF" "${WORK}/names-before-add.CDF")
expect("pack a folder beyond ASCII" CODE 0
       ARGS pack "${outWin}" -o "Ärchiv €\\gepackt ß.CDF")
expect("the packed archive lists its files" CODE 0 OUT "café.txt"
       ARGS list "Ärchiv €\\gepackt ß.CDF")

# pack --order takes bare names only: a path out of the folder with backslashes, and a name with
# a colon (a stream of another file, or a drive), are passed over and named.
file(WRITE "${WORK}/order.txt" "..\\Ärchiv €\\entry-1.bin\nz:x\nreadme.txt\n")
expect("pack --order passes over names that are not bare" CODE 1
       ERR "quellbrand-cli: ${outWin}: \"..\\Ärchiv €\\entry-1.bin\" is not a bare file name; skipped.\nquellbrand-cli: ${outWin}: \"z:x\" is not a bare file name; skipped.\n"
       ARGS pack "${outWin}" -o "Ärchiv €\\geordnet.CDF" --order order.txt)
expect("only the bare name is packed" CODE 0 OUT "1 readme.txt"
       ARGS list "Ärchiv €\\geordnet.CDF")

# A path from the root is a path: options are -x and --xx only, never /x.
expect("a path from the root" CODE 0 OUT "café.txt" ARGS list "${folder}/Grüße.CDF")

# Names that differ only in letter case are one file name on Windows: the later entry gets its
# own file, with or without --overwrite, and --match ignores case.
windows_path("${folder}/case.CDF" caseArchive)
set(caseOut "${WORK}/Fall")
file(MAKE_DIRECTORY "${caseOut}")
windows_path("${caseOut}" caseOutWin)
expect("--match ignores letter case" CODE 0 OUT "A.TXT" ARGS list "${caseArchive}" --match "a.*")
foreach(round "" "--overwrite")
    expect("names differing in case, side by side ${round}" CODE 0
           ARGS extract "${caseArchive}" --all -o "${caseOutWin}" ${round})
    file(GLOB caseFiles RELATIVE "${caseOut}" "${caseOut}/*")
    list(SORT caseFiles)
    if(NOT caseFiles STREQUAL "A (2).TXT;a.txt")
        message(SEND_ERROR "names differing in case ${round}: files ${caseFiles}")
    endif()
    set(lower "")
    set(upper "")
    if(EXISTS "${caseOut}/a.txt" AND EXISTS "${caseOut}/A (2).TXT")
        file(READ "${caseOut}/a.txt" lower)
        file(READ "${caseOut}/A (2).TXT" upper)
    endif()
    if(NOT lower STREQUAL "lower\n" OR NOT upper STREQUAL "upper\n")
        message(SEND_ERROR "names differing in case ${round}: the files hold the wrong bytes")
    endif()
endforeach()
