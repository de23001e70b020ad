# bash completion for kezfx: the commands, options, filter and parameter
# names come from kezfx itself (`kezfx __complete WORD... CURRENT`), so they
# are always those of the installed tool and module.
_kezfx() {
  local cur words cword
  if declare -F _init_completion >/dev/null; then
    # NAME=VALUE stays one word.
    _init_completion -n =: || return
  else
    local line=${COMP_LINE:0:COMP_POINT}
    read -ra words <<<"$line"
    [[ $line == *[[:space:]] ]] && words+=("")
    cword=$((${#words[@]} - 1))
    cur=${words[cword]}
  fi
  local IFS=$'\n' reply files=""
  local -a replies=()
  for reply in $("${words[0]}" __complete "${words[@]:1:cword-1}" "$cur" 2>/dev/null); do
    if [[ $reply == @files ]]; then
      files=1
    else
      replies+=("$reply")
    fi
  done
  if [[ -n $files ]]; then
    compopt -o filenames 2>/dev/null
    replies+=($(compgen -f -- "$cur"))
  fi
  # A parameter's NAME= waits for its value.
  [[ ${#replies[@]} -eq 1 && ${replies[0]} == *= ]] && compopt -o nospace 2>/dev/null
  COMPREPLY=("${replies[@]}")
}
complete -F _kezfx kezfx
