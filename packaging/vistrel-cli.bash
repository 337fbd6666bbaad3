# bash completion for vistrel-cli. The commands, their flags and the values a flag allows are
# read from the program's own --help when completing, so that they never fall behind it.

# The lines of a --help section ("Options:" or "Subcommands:") of the command path given.
_vistrel_cli_section() {
    local section=$1
    shift
    "$_vistrel_cli_program" "$@" --help 2>/dev/null | sed -n "/^$section:\$/,/^\$/p"
}

_vistrel_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    _vistrel_cli_program=${COMP_WORDS[0]}
    COMPREPLY=()

    # The command path so far: each word that names a subcommand of the path before it.
    local -a path=()
    local i word subcommands
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == -* ]] && continue
        subcommands=$(_vistrel_cli_section Subcommands "${path[@]}" |
            sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
        if grep -qxF -- "$word" <<<"$subcommands"; then
            path+=("$word")
        fi
    done

    local options
    options=$(_vistrel_cli_section Options "${path[@]}")

    # The value of a flag: files and folders, the choices --help lists ({a,b}), the clock's words.
    if [[ $prev == --* ]]; then
        case $prev in
        --output | --from)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --output-dir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        --clock)
            COMPREPLY=($(compgen -W "keep now" -- "$cur"))
            return
            ;;
        esac
        local line choices
        line=$(grep -E -- "^  (-[A-Za-z],)?$prev " <<<"$options" | head -n 1)
        choices=$(sed -n 's/.*:{\([^}]*\)}.*/\1/p' <<<"$line" | tr ',' ' ')
        if [[ -n $choices ]]; then
            COMPREPLY=($(compgen -W "$choices" -- "$cur"))
            return
        fi
        # Any other flag that takes a value (a type follows its name): nothing to offer.
        if grep -qE -- "^  (-[A-Za-z],)?$prev [^ ]" <<<"$line" &&
            ! grep -qE -- "$prev (Excludes|Needs):" <<<"$line"; then
            return
        fi
    fi

    if [[ $cur == -* ]]; then
        local flags
        flags=$(grep -E '^  -' <<<"$options" | grep -oE -- '--[A-Za-z][A-Za-z-]*' | sort -u)
        COMPREPLY=($(compgen -W "$flags" -- "$cur"))
        return
    fi
    subcommands=$(_vistrel_cli_section Subcommands "${path[@]}" |
        sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
    COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
}

complete -F _vistrel_cli vistrel-cli
