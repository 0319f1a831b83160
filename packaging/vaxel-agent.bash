# bash completion for vaxel-agent                          -*- shell-script -*-
# Standalone: it needs nothing from the bash-completion package.

# Options of each command path; value-taking options end in "=".
_vaxel_agent_options() {
    case $1 in
        "") echo "--config-dir=" ;;
        init) echo "--device-id= --tenant= --tolva-url= --label=" ;;
        enroll) echo "--enrollment-code= --pairing-secret= --user-id=" ;;
        auth) echo "--pin=" ;;
        serve) echo "--listen=" ;;
        "pin set") echo "--pin=" ;;
        factory-keygen) echo "--device-id=" ;;
        "factory batch")
            echo "--count= --prefix= --tenant= --label= --start-serial= --output= --pubkey-csv=" ;;
        "factory install") echo "--manifest= --device-id= --tolva-url= --tenant=" ;;
    esac
}

_vaxel_agent_subcommands() {
    case $1 in
        "") echo "init enroll auth status serve pin factory-keygen factory help" ;;
        pin) echo "set clear help" ;;
        factory) echo "batch install help" ;;
    esac
}

_vaxel_agent() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local path="" in_help="" topic="" used=" " prefix="" word option i

    # "--name=value" arrives as three words when "=" breaks words.
    if [[ $prev == "=" ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == "=" ]]; then
        cur=""
    elif [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        prefix=$prev=
        cur=${cur#*=}
    fi

    # Walk the words before the cursor: option values are skipped, command
    # names extend the path, and after "help" they name the topic instead.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == --* ]]; then
            option=${word%%=*}
            used+="$option "
            if [[ $word != *=* && " $(_vaxel_agent_options "$path") " == *" $option= "* ]]; then
                if [[ ${COMP_WORDS[i + 1]} == "=" ]]; then
                    i=$((i + 2))
                else
                    i=$((i + 1))
                fi
            fi
        elif [[ $word == "=" || $word == -* ]]; then
            continue
        elif [[ -n $in_help ]]; then
            [[ " $(_vaxel_agent_subcommands "$topic") " == *" $word "* ]] && topic=${topic:+$topic }$word
        elif [[ $word == help && " $(_vaxel_agent_subcommands "$path") " == *" help "* ]]; then
            in_help=1
            topic=$path
        elif [[ " $(_vaxel_agent_subcommands "$path") " == *" $word "* ]]; then
            path=${path:+$path }$word
        fi
    done

    # Completing the value of an option.
    if [[ -z $in_help && $prev == --* && " $(_vaxel_agent_options "$path") " == *" $prev= "* ]]; then
        # Paths get the usual treatment: quoting, and a slash after directories.
        compopt -o filenames 2>/dev/null
        case $prev in
            --config-dir) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
            --output | --pubkey-csv | --manifest) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
            *) COMPREPLY=() ;;
        esac
        [[ -n $prefix ]] && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
        return
    fi

    if [[ -n $in_help ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_vaxel_agent_subcommands "$topic")" -- "$cur")
    elif [[ $cur == -* ]]; then
        local offered="" name
        for name in $(_vaxel_agent_options "$path"); do
            [[ $used == *" ${name%=} "* ]] || offered+="${name%=} "
        done
        mapfile -t COMPREPLY < <(compgen -W "$offered--help -h" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -W "$(_vaxel_agent_subcommands "$path")" -- "$cur")
    fi
}

complete -F _vaxel_agent vaxel-agent
