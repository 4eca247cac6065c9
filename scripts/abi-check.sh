#!/usr/bin/env bash
# The binary interface of the shared libraries, against the baseline kept in
# abi/ (libabigail's abidw XML, one file per library and Qt build).
#
#   usage: scripts/abi-check.sh check|update QT BUILD_DIR
#     QT: 5 or 6 (which baselines: abi/qt5, abi/qt6); BUILD_DIR: that build.
#   check  compares each built library with its baseline (abidiff):
#          - symbols removed, or a type or function that changed (a field
#            added to a class, a virtual added to an interface, a changed
#            parameter): fails, unless the library's SONAME moved, which
#            tells every application to relink anyway;
#          - symbols added and nothing else changed (a new non-virtual
#            member, a new function): passes, saying the baseline can record
#            them (make abi-baseline);
#          - nothing changed: passes.
#   update writes the built libraries' ABI as the new baseline (make
#          abi-baseline): after a compatible addition, or with a new SONAME.
set -euo pipefail

mode=${1:?check or update}
qt=${2:?5 or 6}
build=$(cd "${3:?build directory}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
baselines="$root/abi/qt$qt"

if [ "$qt" = 6 ]; then
  libraries=("src/qtwidget/liblumapane-qt6.so" "src/plinth/libplinth.so")
else
  libraries=("src/qtwidget/liblumapane.so" "src/plinth/libplinth.so")
fi

command -v abidiff >/dev/null || {
  echo "abi-check: abidiff is missing (Debian: abigail-tools; make deps installs it)" >&2
  exit 1
}

# Paths and line numbers left out: they change with every edit that moves
# code and say nothing of the interface.
dump() {
  abidw --no-show-locs --no-corpus-path --no-comp-dir-path --out-file "$2" "$1"
}

soname_of_library() {
  readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'
}

soname_of_baseline() {
  sed -n "s/.*<abi-corpus[^>]* soname='\([^']*\)'.*/\1/p" "$1" | head -n1
}

status=0
mkdir -p "$baselines"
for relative in "${libraries[@]}"; do
  library=$(readlink -f "$build/$relative")
  name=$(basename "$relative" .so)
  baseline="$baselines/$name.abi"
  if [ "$mode" = update ]; then
    dump "$library" "$baseline"
    echo "abi-check: recorded $name ($(soname_of_library "$library")) in ${baseline#"$root"/}"
    continue
  fi
  if [ ! -f "$baseline" ]; then
    echo "abi-check: no baseline for $name (${baseline#"$root"/}); record one with make abi-baseline" >&2
    status=1
    continue
  fi
  report=$(mktemp)
  rc=0
  abidiff "$baseline" "$library" >"$report" 2>&1 || rc=$?
  if [ $((rc & 3)) -ne 0 ]; then
    cat "$report" >&2
    echo "abi-check: abidiff could not compare $name (exit $rc)" >&2
    status=1
  elif [ "$rc" -eq 0 ]; then
    echo "abi-check: $name unchanged"
  else
    old=$(soname_of_baseline "$baseline")
    new=$(soname_of_library "$library")
    # "0 Removed, 0 Changed" for functions and for variables: additions only.
    if grep -Eq 'Functions changes summary: 0 Removed, 0 Changed' "$report" &&
      grep -Eq 'Variables changes summary: 0 Removed, 0 Changed' "$report"; then
      echo "abi-check: $name grew compatibly; make abi-baseline records it:"
      sed 's/^/  /' "$report"
    elif [ "$old" != "$new" ]; then
      echo "abi-check: $name changed incompatibly with a new SONAME ($old -> $new): make abi-baseline records it"
    else
      sed 's/^/  /' "$report" >&2
      echo "abi-check: $name changed incompatibly under the same SONAME $new." >&2
      echo "  Keep the interface (new state behind the private pointer, no new virtuals in exported" >&2
      echo "  interfaces), or move the SONAME (docs/reliability.md, the ABI) and make abi-baseline." >&2
      status=1
    fi
  fi
  rm -f "$report"
done
exit $status
