# bash completion for quorvex-cli: commands, each command's options, and block devices (or
# files) for TARGET.

_quorvex_cli_block_devices()
{
    local dev
    for dev in /sys/class/block/*; do
        [ -e "$dev" ] && printf '/dev/%s\n' "${dev##*/}"
    done
}

_quorvex_cli()
{
    local cur prev command options
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="convert undo drop-undo to-ntfs ls list help"
    local common="--log --progress=lines --help"

    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$commands --version --help" -- "$cur"))
        return
    fi
    command=${COMP_WORDS[1]}
    case $command in
        convert) options="--yes --dry-run --json --keep-undo --drop-stale-record --partition --" ;;
        undo) options="--yes --dry-run --partition --" ;;
        drop-undo) options="--yes --partition --" ;;
        to-ntfs) options="--yes --dry-run --partition --" ;;
        ls) options="--partition --" ;;
        list) options="--json" ;;
        help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
        *) return ;;
    esac
    case $prev in
        --partition) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")); return ;;
        --log) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
        return
    fi
    [ "$command" = list ] && return
    # TARGET: a block device, or an image file.
    COMPREPLY=($(compgen -W "$(_quorvex_cli_block_devices)" -- "$cur") $(compgen -f -- "$cur"))
}
complete -F _quorvex_cli quorvex-cli

# quorvex-to-ntfs: its options, then a block device or an image file.
_quorvex_to_ntfs()
{
    local cur prev
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    if [ "$prev" = --partition ]; then
        COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur"))
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--partition --dry-run --force-unmount --" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$(_quorvex_cli_block_devices)" -- "$cur") $(compgen -f -- "$cur"))
    fi
}
complete -F _quorvex_to_ntfs quorvex-to-ntfs
