# bash completion for destripe. Options are read from the command's own
# --help (the option lines only), so they always match the installed
# program and the command being typed.
_destripe() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local program=${COMP_WORDS[0]} command=()
    [[ ${COMP_WORDS[1]} == analyze ]] && command=(analyze)
    COMPREPLY=()
    case $prev in
        -o|--output|--plot|--model|--save-model)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --demo)
            COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --show)
            COMPREPLY=($(compgen -W "filtered removed" -- "$cur")); return ;;
        --axis)
            COMPREPLY=($(compgen -W "both columns rows" -- "$cur")); return ;;
        --planes)
            COMPREPLY=($(compgen -W "luma all" -- "$cur")); return ;;
        --format)
            COMPREPLY=($(compgen -W "mkv mp4 mov nut ts webm avi y4m" -- "$cur")); return ;;
        --map)
            COMPREPLY=($(compgen -W "a s d v -a -s -d" -- "$cur")); return ;;
        --cpu)
            # The levels this build knows, as its own error message lists them.
            local levels
            levels=$("$program" --cpu '?' 2>&1 | sed -n 's/.*--cpu must be \(.*\), not.*/\1/p' | tr -d ',' | sed 's/ or / /')
            COMPREPLY=($(compgen -W "$levels" -- "$cur")); return ;;
        -f|--frequency|-w|--width|-t|--threshold|--band|-j|--threads|--amplify|--frames|--start|--max-strength|--codec|--encoder-option)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        local options
        options=$("$program" "${command[@]}" --help 2>/dev/null |
                  sed -n 's/^  \(-[a-zA-Z], \)\{0,1\} *\(--[a-z][a-z-]*\).*/\2/p' | sort -u)
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "analyze" -- "$cur"))
    fi
    COMPREPLY+=($(compgen -f -- "$cur"))
}
complete -F _destripe destripe
