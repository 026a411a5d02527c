# fish completion for quellbrand-cli: its commands, each command's options, the values of
# --format, files and folders where they are asked for, and an archive's entry names where a
# command takes an entry (read with "quellbrand-cli list ARCHIVE --format csv").

set -l commands list extract replace verify diff add remove rename compact pack restore apply unpack help

# The entry names of the archive the command line names first after its command.
function __quellbrand_cli_entries
    set -l words (commandline -opc)
    set -l archive
    for word in $words[3..-1]
        switch $word
            case '-*'
                continue
            case '*'
                set archive $word
                break
        end
    end
    test -n "$archive" -a -f "$archive" -a -r "$archive"; or return
    $words[1] list $archive --format csv 2>/dev/null | tail -n +2 | while read -l csvline
        set -l name (string replace -r '^[^,]*,' '' -- $csvline | string replace -r ',[^,]*,[^,]*$' '')
        if string match -q -r '^".*"$' -- $name
            set name (string sub -s 2 -e -1 -- $name | string replace -a '""' '"')
        end
        printf '%s\n' $name
    end
end

complete -c quellbrand-cli -f
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Show the help'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -s V -l version -d 'Show the version'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a list -d 'One line per entry'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a extract -d 'Write entries to files'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a replace -d "Write a file's bytes over an entry"
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a verify -d 'Check what the format leaves unchecked'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a diff -d 'Compare two archives'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a add -d 'Add a file as a new entry'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a remove -d 'Remove one entry'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a rename -d 'Give one entry a new name'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a compact -d 'Lay the data out contiguously'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a pack -d "A new archive from a folder's files"
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a restore -d 'Take the last change back'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a apply -d 'Replay a patch'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a unpack -d 'Extract every entry'
complete -c quellbrand-cli -n "not __fish_seen_subcommand_from $commands" -a help -d 'The help of the program or of a command'

# Every command's options.
complete -c quellbrand-cli -n "__fish_seen_subcommand_from $commands" -s h -l help -d 'Show the help'
complete -c quellbrand-cli -n "__fish_seen_subcommand_from $commands" -s q -l quiet -d 'Only results and errors'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from replace add remove rename compact pack restore apply' -s n -l dry-run -d 'Say what would change; write nothing'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from replace add remove rename compact apply' -l no-backup -d 'Keep no ARCHIVE.bak or ARCHIVE.undo'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from list' -l format -x -a 'csv json text' -d 'Output format'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from verify diff replace add remove rename compact pack restore apply' -l format -x -a 'json text' -d 'Output format'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from list extract' -s m -l match -x -d 'Entries matching the wildcard'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from extract' -s a -l all -d 'Every entry'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from extract unpack' -s o -l output -x -a '(__fish_complete_directories)' -d 'The folder to write into'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from pack' -s o -l output -r -F -d 'The new archive'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from extract diff unpack' -l overwrite -d 'Replace files that already exist'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from extract' -l stdout -d 'Write the one entry to standard output'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from extract unpack' -s v -l verbose -d 'Name each file written'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from help' -a "$commands" -d 'Command'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from replace' -l grow -d 'A larger file goes to the end'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from diff' -l extract-changed -x -a '(__fish_complete_directories)' -d 'Write added and changed entries here'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from diff' -l patch -r -F -d 'Record the change as a patch'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from add' -l name -x -d "The entry's name"
complete -c quellbrand-cli -n '__fish_seen_subcommand_from pack' -l order -r -F -d 'A file naming the files in order'
complete -c quellbrand-cli -n '__fish_seen_subcommand_from apply' -l files -x -a '(__fish_complete_directories)' -d "The folder of the patch's files"

# Operands: files, and the archive's entries after it where a command takes one.
complete -c quellbrand-cli -n "__fish_seen_subcommand_from $commands" -F
complete -c quellbrand-cli -n '__fish_seen_subcommand_from extract replace remove rename' -a '(__quellbrand_cli_entries)' -d 'Entry'
