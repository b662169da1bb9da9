# bash completion for quarnel-cli
_quarnel_cli() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    case "$prev" in
        --signs|--deep-signs|--import-peid|--output|--deep-output|--files-from|--check-signs)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -j|--jobs)
            COMPREPLY=($(compgen -W "1 2 4 8 16" -- "$cur")); return ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "--signs --json --json=texts --csv --csv=typed --brief --details -r --recursive -L
            --follow-links --summary --entropy --hashes --signature --loader-offsets --imports --exports --resources --version-info
            --debug-directory --tls --clr --rich --load-config --security --all --deep --deep=file --deep-signs -j --jobs
            --files-from -0 --null --import-peid --output --deep-output --check-signs --version -h --help" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _quarnel_cli quarnel-cli
