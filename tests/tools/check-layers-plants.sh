#!/usr/bin/env bash
# The layering check itself: it passes on the tree as it is and fails on
# each planted wrong include (a window from rx/, the console from store/,
# a cycle between two subsystems).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="${1:?usage: check-layers-plants.sh SRC_DIR}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plant() { # file to add the include to, the include, what it shows
  rm -rf "$work/src"
  cp -r "$src" "$work/src"
  printf '#include "%s"\n' "$2" >>"$work/src/$1"
  if "$here/check-layers.py" "$work/src" >/dev/null; then
    echo "not caught: $3 ($1 including $2)"
    return 1
  fi
}

"$here/check-layers.py" "$src"
plant rx/Router.cpp rx/ui/AlarmWindows.h "a window included from the receive path"
plant store/Store.cpp console/Console.h "the console included from the store"
plant board/BoardModel.cpp rx/Router.h "a cycle between board/ and rx/"
echo "layering check: passes on the tree, catches each planted include"
