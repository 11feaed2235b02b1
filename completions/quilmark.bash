# bash completion for quilmark: its options and command letters.

_quilmark() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    # After --add every word is a line of the message.
    if ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[1]} == --add ]]; then
        return
    fi
    local options='--list --count --quiet -q --help -h --version -V'
    # --add stands first.
    ((COMP_CWORD == 1)) && options="--add $options"
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    else
        # The command letters; ? is left out, as a shell would take it for a pattern.
        mapfile -t COMPREPLY < <(compgen -W 'N S P V' -- "$cur")
    fi
}
complete -F _quilmark quilmark
