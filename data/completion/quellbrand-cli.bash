# bash completion for quellbrand-cli: its commands, each command's options, the values of
# --format, files and folders where they are asked for, and an archive's entry names where a
# command takes an entry (read with "quellbrand-cli list ARCHIVE --format csv").

# Each command's options, and the program's own before a command ("").
_quellbrand_cli_options() {
    case $1 in
    "") echo "-h --help -V --version" ;;
    list) echo "-h --help --format -m --match -q --quiet" ;;
    extract) echo "-h --help -m --match -a --all -o --output --overwrite --stdout -v --verbose -q --quiet" ;;
    replace) echo "-h --help --grow -n --dry-run --no-backup -q --quiet --format" ;;
    verify) echo "-h --help --format -q --quiet" ;;
    diff) echo "-h --help --format --extract-changed --overwrite -q --quiet --patch" ;;
    add) echo "-h --help --name -n --dry-run --no-backup -q --quiet --format" ;;
    remove | rename | compact) echo "-h --help -n --dry-run --no-backup -q --quiet --format" ;;
    pack) echo "-h --help -o --output --order -n --dry-run -q --quiet --format" ;;
    restore) echo "-h --help -n --dry-run -q --quiet --format" ;;
    apply) echo "-h --help --files -n --dry-run --no-backup -q --quiet --format" ;;
    unpack) echo "-h --help -o --output --overwrite -v --verbose -q --quiet" ;;
    help) echo "-h --help" ;;
    esac
}

_quellbrand_cli_commands="list extract replace verify diff add remove rename compact pack restore apply unpack help"

# The options that take a value.
_quellbrand_cli_valued=" --format -m --match -o --output --name --order --files --extract-changed --patch "

_quellbrand_cli_formats() {
    case $1 in
    list) echo "csv json text" ;;
    verify | diff | replace | add | remove | rename | compact | pack | restore | apply) echo "json text" ;;
    esac
}

# What each command's operands are, in order: archive, entry, file, folder or "-" for text of
# the user's own; a trailing "..." repeats the last.
_quellbrand_cli_operands() {
    case $1 in
    list | verify | compact | restore | unpack) echo "archive" ;;
    extract) echo "archive entry ..." ;;
    replace) echo "archive entry file" ;;
    diff) echo "archive archive" ;;
    add | apply) echo "archive file" ;;
    remove) echo "archive entry" ;;
    rename) echo "archive entry -" ;;
    pack) echo "folder" ;;
    help) echo "command" ;;
    esac
}

# The entry names of the archive, one a line.
_quellbrand_cli_entries() {
    local program=$1 archive=$2 line name
    [[ $archive == "~/"* ]] && archive=$HOME/${archive#"~/"}
    [[ -f $archive && -r $archive ]] || return
    while IFS= read -r line; do
        # index,name,size,offset: the name is what lies between the first and the last two
        # commas, quoted when it holds a comma or a quote mark.
        name=${line#*,}
        name=${name%,*,*}
        if [[ $name == \"*\" ]]; then
            name=${name:1:${#name}-2}
            name=${name//\"\"/\"}
        fi
        printf '%s\n' "$name"
    done < <("$program" list "$archive" --format csv 2>/dev/null | tail -n +2)
}

_quellbrand_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command="" archive="" word i operands=0 value_next=""
    COMPREPLY=()

    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $value_next ]]; then
            value_next=""
        elif [[ $word == -* ]]; then
            [[ $_quellbrand_cli_valued == *" $word "* ]] && value_next=1
        elif [[ -z $command ]]; then
            command=$word
        else
            ((operands == 0)) && archive=$word
            operands=$((operands + 1))
        fi
    done

    if [[ -n $value_next ]]; then
        case $prev in
        --format) mapfile -t COMPREPLY < <(compgen -W "$(_quellbrand_cli_formats "$command")" -- "$cur") ;;
        -o | --output)
            compopt -o filenames 2>/dev/null
            if [[ $command == pack ]]; then
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            fi
            ;;
        --order | --patch) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
        --files | --extract-changed) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
        esac
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_quellbrand_cli_options "$command")" -- "$cur")
        return
    fi
    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_quellbrand_cli_commands" -- "$cur")
        return
    fi

    local kinds kind
    read -r -a kinds <<<"$(_quellbrand_cli_operands "$command")"
    if ((operands < ${#kinds[@]})); then
        kind=${kinds[operands]}
    elif [[ ${kinds[-1]:-} == "..." ]]; then
        kind=${kinds[-2]}
    fi
    [[ $kind == ... ]] && kind=${kinds[-2]}
    case $kind in
    archive | file) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    folder) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
    command) mapfile -t COMPREPLY < <(compgen -W "$_quellbrand_cli_commands" -- "$cur") ;;
    entry)
        local name
        while IFS= read -r name; do
            [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
        done < <(_quellbrand_cli_entries "${COMP_WORDS[0]}" "$archive")
        ;;
    esac
}

complete -F _quellbrand_cli quellbrand-cli
