#!/usr/bin/env bash
# The shell completions of quellbrand-cli. The bash one is loaded into a real bash as
# bash-completion would load it, and completes a command, options, --format's values, an
# archive's file name and its entry names (names with a space, a comma and a quote mark among
# them). Then every completion is held against what the program's help says, so that neither
# side can change alone: bash command by command, zsh and fish by the names they know.
#
#   completion.sh QUELLBRAND-CLI COMPLETION_DIR
set -u
cli=$1 dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # what, expected, actual
    if [ "$2" = "$3" ]; then echo "ok: $1: $3"; else echo "FAIL: $1: '$3', expected '$2'"; failures=$((failures + 1)); fi
}

# An archive whose names need care on a command line.
mkdir "$work/files"
for name in readme.txt red.bin "two words" "co,ma" 'quo"te.txt' notes.txt; do
    printf '%s' "$name" >"$work/files/$name"
done
"$cli" pack "$work/files" -o "$work/game.CDF" -q >/dev/null || { echo "FAIL: pack"; exit 1; }

# Completes the words (the last one is being typed) in a fresh bash, as bash calls the
# function it was registered with; prints the candidates, one a line.
complete_bash() {
    (cd "$work" && PATH="$(dirname "$cli"):$PATH" bash --norc --noprofile -c '
        source "$0"
        registered=$(complete -p quellbrand-cli) || exit 1
        function=${registered#*-F }
        function=${function%% *}
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        "$function" quellbrand-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' "$dir/quellbrand-cli.bash" "$@")
}
joined() { complete_bash "$@" | sort | paste -sd ' '; }

check "quellbrand-cli ex<TAB>" "extract" "$(joined quellbrand-cli ex)"
check "quellbrand-cli re<TAB>" "remove rename replace restore" "$(joined quellbrand-cli re)"
check "quellbrand-cli --v<TAB>" "--version" "$(joined quellbrand-cli --v)"
check "quellbrand-cli extract --o<TAB>" "--output --overwrite" "$(joined quellbrand-cli extract --o)"
check "quellbrand-cli list --format <TAB>" "csv json text" "$(joined quellbrand-cli list --format "")"
check "quellbrand-cli diff --format <TAB>" "json text" "$(joined quellbrand-cli diff --format "")"
check "quellbrand-cli list ga<TAB>" "game.CDF" "$(joined quellbrand-cli list ga)"
check "quellbrand-cli extract game.CDF r<TAB>" "readme.txt red.bin" "$(joined quellbrand-cli extract game.CDF r)"
check "quellbrand-cli extract game.CDF readme.txt n<TAB>" "notes.txt" \
    "$(joined quellbrand-cli extract game.CDF readme.txt n)"
check "quellbrand-cli extract -o . game.CDF tw<TAB>" 'two\ words' "$(joined quellbrand-cli extract -o . game.CDF tw)"
check "quellbrand-cli remove game.CDF co<TAB>" 'co\,ma' "$(joined quellbrand-cli remove game.CDF co)"
check "quellbrand-cli rename game.CDF quo<TAB>" 'quo\"te.txt' "$(joined quellbrand-cli rename game.CDF quo)"
check "quellbrand-cli replace game.CDF readme.txt ga<TAB> (a file)" "game.CDF" \
    "$(joined quellbrand-cli replace game.CDF readme.txt ga)"
check "quellbrand-cli rename game.CDF readme.txt <TAB> (a new name)" "" \
    "$(joined quellbrand-cli rename game.CDF readme.txt "")"

# What the help says: the commands, and each command's options and --format values. Option
# names are taken from the start of each option line, before its description.
options_of() {
    "$cli" "$@" --help | sed -n 's/^ \{1,\}\(-[^ ].*\)$/\1/p' | sed 's/  .*//' |
        grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | tr -d ' ,' | sort -u | paste -sd ' '
}
formats_of() {
    "$cli" "$1" --help | grep -E '^ +--format' | grep -oE '\{[a-z,]+\}' | tr -d '{}' | tr ',' '\n' |
        sort | paste -sd ' '
}
commands=$("$cli" --help | sed -n '/^[A-Za-z ]*ommands:$/,/^$/p' | sed -n 's/^ \{1,\}\([a-z][a-z-]*\).*/\1/p')
[ -n "$commands" ] || { echo "FAIL: no commands in quellbrand-cli --help"; exit 1; }
bash_lists() { bash --norc --noprofile -c 'source "$0"; "$@"' "$dir/quellbrand-cli.bash" "$@"; }
sorted() { tr ' ' '\n' | sed '/^$/d' | sort -u | paste -sd ' '; }
check "the commands in bash" "$(sorted <<<"$commands")" "$(bash_lists eval 'echo $_quellbrand_cli_commands' | sorted)"
check "the program's options in bash" "$(options_of)" "$(bash_lists _quellbrand_cli_options "" | sorted)"
all_options=$(options_of)
for command in $commands; do
    options=$(options_of "$command")
    all_options="$all_options $options"
    check "$command's options in bash" "$options" "$(bash_lists _quellbrand_cli_options "$command" | sorted)"
    check "$command's formats in bash" "$(formats_of "$command")" \
        "$(bash_lists _quellbrand_cli_formats "$command" | sorted)"
done
all_options=$(sorted <<<"$all_options")
# zsh and fish: the same commands and the same option names, no more and no fewer.
# zsh names an option in its description ('--format[...]') or a brace list ({-o,--output}'[...]').
zsh_options=$(grep -oP "(?<=[{,'\")])--?[A-Za-z][a-z-]*(?=[}\[,])" "$dir/_quellbrand-cli" | sorted)
check "the option names in zsh" "$all_options" "$zsh_options"
check "the commands in zsh" "$(sorted <<<"$commands")" \
    "$(sed -n "s/^ *[\"']\([a-z-]*\):.*/\1/p" "$dir/_quellbrand-cli" | sorted)"
fish_options=$(grep '^complete ' "$dir/quellbrand-cli.fish" |
    grep -oE -- ' -[sl] [A-Za-z][a-z-]*' | sed 's/ -s /-/; s/ -l /--/' | sorted)
check "the option names in fish" "$all_options" "$fish_options"
check "the commands in fish" "$(sorted <<<"$commands")" \
    "$(sed -n 's/^set -l commands //p' "$dir/quellbrand-cli.fish" | sorted)"
# Their syntax, where the shells are installed.
command -v zsh >/dev/null && { zsh -n "$dir/_quellbrand-cli" || check "zsh reads its file" yes no; }
command -v fish >/dev/null && { fish -n "$dir/quellbrand-cli.fish" || check "fish reads its file" yes no; }

[ "$failures" -eq 0 ] || exit 1
echo "the completions complete and match the help"
