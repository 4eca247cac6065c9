#!/usr/bin/env bash
# Installs the Qt 5 build and the Qt 6 build into one prefix and checks that
# they do not clash: the only files both install are the shared headers and
# libplinth (no Qt in it), each library links only its own Qt, and an
# application outside the tree (tests/qtwidget/consumer, with the README's
# embedding example) builds against each package from that prefix and shows
# its picture. Needs a display (the Makefile runs it under Xvfb).
#   usage: scripts/check-side-by-side.sh QT5_BUILD_DIR QT6_BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."

qt5=$(cd "${1:?Qt 5 build directory}" && pwd)
qt6=$(cd "${2:?Qt 6 build directory}" && pwd)
work="$qt6/side-by-side"
prefix="$work/prefix"
rm -rf "$work"
mkdir -p "$work"

# Whether library $1 of the prefix links a library matching $2. ldd's output
# is taken whole first: grep -q leaving a pipe early would fail the pipeline.
links() { grep -q "$2" <<<"$(ldd "$prefix/lib/$1")"; }

fail() {
  echo "side-by-side: $*" >&2
  exit 1
}

cmake --install "$qt5" --prefix "$prefix" >/dev/null
sort "$qt5/install_manifest.txt" >"$work/qt5-files"
cmake --install "$qt6" --prefix "$prefix" >/dev/null
sort "$qt6/install_manifest.txt" >"$work/qt6-files"

# Files of both installs: the headers and libplinth, each the same in both.
while read -r file; do
  case "${file#"$prefix"/}" in
    include/lumapane/* | lib/libplinth.so*) ;;
    *) fail "both builds install $file" ;;
  esac
done < <(comm -12 "$work/qt5-files" "$work/qt6-files")
cmake --install "$qt5" --prefix "$work/qt5-alone" >/dev/null
diff -r "$work/qt5-alone/include" "$prefix/include" >/dev/null || fail "the two builds install different headers"
symbols() { nm -D --defined-only "$1" | awk '{print $2, $3}' | sort; }
[ "$(symbols "$work/qt5-alone/lib/libplinth.so.0")" = "$(symbols "$prefix/lib/libplinth.so.0")" ] ||
  fail "the two builds install different libplinth"
! links libplinth.so.0 'libQt' || fail "libplinth links Qt"

# Each library links its own Qt and nothing of the other.
links liblumapane.so.0 'libQt5Widgets' || fail "liblumapane does not link Qt 5"
! links liblumapane.so.0 'libQt6' || fail "liblumapane links a Qt 6 library"
links liblumapane-qt6.so.0 'libQt6OpenGLWidgets' || fail "liblumapane-qt6 does not link Qt 6"
! links liblumapane-qt6.so.0 'libQt5' || fail "liblumapane-qt6 links a Qt 5 library"

for package in lumapane lumapane-qt6; do
  cmake -DBUILD_DIR="$qt6" -DPREFIX="$prefix" -DCONSUMER_SOURCE="$PWD/tests/qtwidget/consumer" \
    -DWORK_DIR="$work/$package" -DGENERATOR=Ninja -DPACKAGE="$package" -DREADME="$PWD/README.md" \
    -P tests/qtwidget/consumer/RunConsumerCheck.cmake >"$work/$package.log" 2>&1 ||
    { cat "$work/$package.log" >&2; fail "the consumer of $package failed"; }
done
echo "side-by-side: lumapane and lumapane-qt6 share $prefix; each one's consumer showed its picture"
