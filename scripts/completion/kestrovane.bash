# bash completion for kestrovane: commands, options, their values, and files.
# Installed into bash-completion's folder; or: source kestrovane.bash

_kestrovane() {
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD-1]}
    local options="-o --output --outdir --host --port --server -j --jobs --restart-after --restart-above
        --max-office-memory --timeout --queue-timeout --stream --input-filter --input-name --password-file --text-fallback
        --allow-external-resources --keep-server --no-clobber --to --export-filter --pdfa --pdfua
        --pages --bookmarks --no-bookmarks --notes --image-quality --max-image-resolution
        --single-page-sheets --watermark --open-password-file --open-password-env
        --permission-password-file --permission-password-env --export-option --encrypt-aes --encryption
        --allow --title --author --subject --keywords --creator --metadata --flatten --embed --embed-mime-type --embed-relationship --linearize --rotate --rotate-pages --stamp --stamp-behind --stamp-pages --stamp-style --outline --recompress-images --split --merge --dpi --paper --landscape --update-indexes --fail-on-missing-fonts --json -q --quiet
        -v --verbose -f --force -h --help --version"
    # For --to: the warm server's own list when one runs (the program as typed asks it); else
    # what every office writes for texts, spreadsheets, presentations and drawings.
    local formats="pdf docx doc odt rtf txt html epub png jpeg svg jpg xlsx xls ods csv pptx ppt odp odg"

    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "convert pdf server serve --help --version" -- "$current"))
        return
    fi
    if [[ ${COMP_WORDS[1]} == server ]]; then
        ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "status stop formats" -- "$current"))
        return
    fi
    if [[ ${COMP_WORDS[1]} == pdf ]]; then
        if ((COMP_CWORD == 2)); then
            COMPREPLY=($(compgen -W "merge split flatten encrypt embed metadata rotate stamp watermark bookmarks optimize --help" -- "$current"))
            return
        fi
        if [[ ${COMP_WORDS[2]} == metadata || ${COMP_WORDS[2]} == bookmarks ]] && ((COMP_CWORD == 3)); then
            COMPREPLY=($(compgen -W "read write" -- "$current"))
            return
        fi
        # Each task's options of the conversion's table, completed as for convert below.
        case ${COMP_WORDS[2]} in
            split) options="--split" ;;
            encrypt) options="--open-password-file --open-password-env --permission-password-file
                --permission-password-env --encryption --encrypt-aes --allow" ;;
            embed) options="--embed --embed-mime-type --embed-relationship" ;;
            rotate) options="--rotate --rotate-pages" ;;
            stamp | watermark) options="--stamp --stamp-pages --stamp-style" ;;
            bookmarks) [[ ${COMP_WORDS[3]} == write ]] && options="--outline" ;;
            optimize) options="--recompress-images" ;;
            metadata) [[ ${COMP_WORDS[3]} == write ]] && options="--title --author --subject --keywords --creator --metadata" ;;
            *) options="" ;;
        esac
        [[ (${COMP_WORDS[2]} == metadata || ${COMP_WORDS[2]} == bookmarks) && ${COMP_WORDS[3]} == read ]] || options="$options -o --output -f --force"
        options="$options -h --help"
    fi
    if [[ ${COMP_WORDS[1]} == serve ]]; then
        case $previous in
            --auth-token-file | --basic-auth-file | --api-key-file) COMPREPLY=($(compgen -f -- "$current")); return ;;
            -j | --jobs) COMPREPLY=($(compgen -W "1 2 3 4" -- "$current")); return ;;
            --listen | --server | --restart-after | --restart-above | --max-office-memory | --timeout | --max-upload | \
                --max-uploads-total | --max-queue | --max-queue-wait | --max-pdf-tasks | --max-pdf-memory | --pdf-timeout | \
                --max-connections | --max-client-connections | \
                --min-upload-rate | --header-timeout | --body-timeout | --drain-timeout | --webhook-allow | \
                --webhook-timeout | --max-jobs | --job-results-ttl)
                return ;;
        esac
        COMPREPLY=($(compgen -W "--listen -j --jobs --server --restart-after --restart-above --max-office-memory --timeout
            --max-upload --max-uploads-total --max-queue --max-queue-wait --max-pdf-tasks --max-pdf-memory --pdf-timeout --max-connections
            --max-client-connections --min-upload-rate
            --header-timeout --body-timeout --drain-timeout --auth-token-file --basic-auth-file --api-key-file
            --webhook-allow --webhook-timeout --max-jobs --job-results-ttl -h --help" -- "$current"))
        return
    fi
    case $previous in
        -o | --output | --password-file | --open-password-file | --permission-password-file | --merge | --embed)
            COMPREPLY=($(compgen -f -- "$current")); return ;;
        --outdir) COMPREPLY=($(compgen -d -- "$current")); return ;;
        --to)
            local listed
            listed=$("${COMP_WORDS[0]}" server formats 2>/dev/null) && formats=$(cut -f1 <<<"$listed")
            COMPREPLY=($(compgen -W "$formats" -- "$current"))
            return ;;
        --pdfa) COMPREPLY=($(compgen -W "1b 2b 3b" -- "$current")); return ;;
        --encryption) COMPREPLY=($(compgen -W "aes256 rc4" -- "$current")); return ;;
        --allow)
            local done=${current%"${current##*,}"}
            COMPREPLY=($(compgen -P "$done" -W "print copy modify annotate fill-forms assemble accessibility none" \
                -- "${current##*,}")); return ;;
        --split) COMPREPLY=($(compgen -W "pages" -- "$current")); return ;;
        --rotate) COMPREPLY=($(compgen -W "90 180 270" -- "$current")); return ;;
        --paper) COMPREPLY=($(compgen -W "a4 a3 letter legal" -- "$current")); return ;;
        -j | --jobs) COMPREPLY=($(compgen -W "auto 1 2 3 4" -- "$current")); return ;;
        --open-password-env | --permission-password-env) COMPREPLY=($(compgen -v -- "$current")); return ;;
        --host | --port | --server | --restart-after | --restart-above | --max-office-memory | --timeout | \
            --queue-timeout | --input-filter | \
            --input-name | --keep-server | --export-filter | --pages | --image-quality | \
            --max-image-resolution | --watermark | --export-option | --title | --author | --subject | \
            --keywords | --creator | --metadata | --dpi | --rotate-pages | --stamp | --stamp-pages | --stamp-style | \
            --outline | --recompress-images)
            return ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$current"))
    else
        COMPREPLY=($(compgen -f -- "$current"))
    fi
}
complete -o filenames -F _kestrovane kestrovane
