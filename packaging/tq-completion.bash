# Bash completion for tqrestore, tqbundle, tqmail, tqmeeting and tqmount: options,
# files for the arguments of -c, -g and -j, time-zone names for -z, nothing
# for the size of -M, and files or directories for the operands. Installed
# once under each program's name, so that bash-completion finds it whichever
# program is completed first; it needs nothing but bash.

# The options of a program; a trailing ":" marks one that takes an argument.
_tq_options() {
    case $1 in
    tqrestore) echo "-b -c: -g: -j: -k -l -M: -n -t -T -U -v -x -z: --help --version" ;;
    tqbundle) echo "-c: -j: -k -M: -n -t -u -U -x -z: --help --version" ;;
    tqmail | tqmeeting) echo "-c: -j: -k -M: -n -t -r -u -U -x -z: --help --version" ;;
    tqmount) echo "-b -c: -f -M: -o: -U -z: --help --version" ;;
    esac
}

# Host names that start with the word being completed: files, or with -d
# directories only. The names are quoted by bash as file names.
_tq_host_names() {
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen "$1" -- "$2"))
}

# Zone names that start with the word being completed: the files and, to
# go on into, the directories under the zone directory.
_tq_zone_names() {
    local dir=${TZDIR:-/usr/share/zoneinfo} name IFS=$'\n'
    for name in $(compgen -f -- "$dir/$1"); do
        if [[ -d $name ]]; then
            name=$name/
            compopt -o nospace 2>/dev/null
        fi
        COMPREPLY+=("${name#"$dir"/}")
    done
}

_tq_complete() {
    local prog=${1##*/} cur=${COMP_WORDS[COMP_CWORD]}
    local option_words with_arg="" names="" o
    option_words=$(_tq_options "$prog")
    for o in $option_words; do
        case $o in
        *:) names="$names ${o%:}"; with_arg="$with_arg${o:1:1}" ;;
        *) names="$names $o" ;;
        esac
    done
    COMPREPLY=()

    # Read the words before the cursor as the programs' getopt does: option
    # clusters up to "--" or the first operand, an option's argument attached
    # or in the next word.
    local i=1 word j letter options_end=0 operands=0 extract=0 wants_arg=""
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        ((i++))
        if ((options_end)); then
            ((operands++))
        elif [[ $word == -- ]]; then
            options_end=1
        elif [[ $word == --* ]]; then
            :
        elif [[ $word == -?* ]]; then
            for ((j = 1; j < ${#word}; j++)); do
                letter=${word:j:1}
                [[ $letter == x ]] && extract=1
                if [[ $with_arg == *"$letter"* ]]; then
                    if ((j == ${#word} - 1)); then
                        if ((i < COMP_CWORD)); then ((i++)); else wants_arg=$letter; fi
                    fi
                    break
                fi
            done
        else
            options_end=1
            operands=1
        fi
    done

    if [[ $wants_arg == z ]]; then
        _tq_zone_names "$cur"
        return 0
    elif [[ $wants_arg == M || $wants_arg == o ]]; then
        # a size, or mount options: nothing to offer
        return 0
    elif [[ -n $wants_arg ]]; then
        _tq_host_names -f "$cur"
        return 0
    fi
    if ((!options_end)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$names" -- "$cur"))
        return 0
    fi
    case $prog in
    tqrestore)
        # dump_file, then pairs of a Multics path (nothing to offer) and the
        # host directory it is loaded into.
        if ((operands == 0)); then
            _tq_host_names -f "$cur"
        elif ((operands % 2 == 0)); then
            _tq_host_names -d "$cur"
        fi
        ;;
    tqbundle)
        # After the archive of -x come the names of its components.
        ((extract && operands > 0)) || _tq_host_names -f "$cur"
        ;;
    tqmail) _tq_host_names -f "$cur" ;;
    tqmeeting) _tq_host_names -d "$cur" ;;
    tqmount)
        # dump files, path pairs and the mount point: names of either kind.
        _tq_host_names -f "$cur"
        ;;
    esac
    return 0
}

complete -F _tq_complete tqrestore tqbundle tqmail tqmeeting tqmount
