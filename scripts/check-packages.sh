#!/usr/bin/env bash
# The Debian packages of make package as a machine that installs them gets
# them, with nothing installed here: every package unpacked into one scratch
# root (dpkg-deb -x), as if all were installed side by side, then the README's
# embedding example built against that root for each Qt, with CMake
# (find_package through CMAKE_PREFIX_PATH) and with pkg-config, and run with
# LD_LIBRARY_PATH into the root; it shows its picture and exits. Then the
# minimal player (examples/minimal) built the same way with CMake and played
# headless on a test pattern: started, seeked back, paused for a screenshot
# that must be ffmpeg's own RGB24 picture of the frame it reports, and no
# frame skipped (the render's trace lines). Needs a display (the Makefile
# runs it under Xvfb) and the ffmpeg program.
#   usage: scripts/check-packages.sh PACKAGE_DIR WORK_DIR
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=$(cd "${1:?package directory}" && pwd)
work=${2:?work directory}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
root="$work/root"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir="$root/usr/lib/$multiarch"
version=$(sed -n 's/^project(lumapane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

fail() {
  echo "check-packages: $*" >&2
  exit 1
}

names=(libplinth0 liblumapane-common-dev liblumapane0 liblumapane-dev liblumapane-qt6-0 liblumapane-qt6-dev)
debs=()
for name in "${names[@]}"; do
  deb="$pkgs/${name}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
  [ -f "$deb" ] || fail "no $name $version in $pkgs"
  debs+=("$deb")
done

# dpkg refuses to install a package that ships a file another installed
# package ships; dpkg-deb -x would just overwrite it. So: no file (or link)
# in two packages' lists; directories are shared by nature.
for deb in "${debs[@]}"; do
  dpkg-deb -c "$deb" | awk -v pkg="$(dpkg-deb -f "$deb" Package)" '$1 !~ /^d/ { print $6, pkg }'
done | sort >"$work/files"
clashes=$(awk '{ n[$1]++; p[$1] = p[$1] " " $2 } END { for (f in n) if (n[f] > 1) print f ":" p[f] }' "$work/files")
[ -z "$clashes" ] || fail "files shipped by more than one package:"$'\n'"$clashes"

# Dependencies: each library's on libplinth0 comes from dpkg-shlibdeps and
# libplinth0's shlibs file, and would be dropped without a word if that
# failed; each runtime package needs only its own Qt; a dependency on one of
# these packages names one that was built, at this version.
depends() { dpkg-deb -f "$pkgs/${1}_${version}_"*.deb Depends; }
for runtime in liblumapane0 liblumapane-qt6-0; do
  grep -q "libplinth0 (>= $version)" <<<"$(depends $runtime)" || fail "$runtime does not depend on libplinth0: $(depends $runtime)"
done
! grep -q 'libqt6' <<<"$(depends liblumapane0)" || fail "liblumapane0 depends on Qt 6: $(depends liblumapane0)"
! grep -q 'libqt5' <<<"$(depends liblumapane-qt6-0)" || fail "liblumapane-qt6-0 depends on Qt 5: $(depends liblumapane-qt6-0)"
for name in "${names[@]}"; do
  while read -r dep; do
    case "$dep" in
      libplinth* | liblumapane*)
        dep_name=${dep%% *}
        [[ " ${names[*]} " == *" $dep_name "* ]] || fail "$name depends on $dep, which is not built"
        [[ "$dep" == *"$version)" ]] || fail "$name depends on $dep, not on version $version"
        ;;
    esac
  done < <(depends "$name" | tr ',' '\n' | sed 's/^ *//')
done
# And apt can resolve all of them at once (a simulation: nothing is
# installed), which a misspelt or missing Qt -dev package would break.
apt-get install --simulate "${debs[@]}" >"$work/apt-simulate.log" 2>&1 ||
  { cat "$work/apt-simulate.log" >&2; fail "apt cannot install the packages together"; }

for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done

# No run path in what the packages install: Debian forbids one into /usr's
# library directories, and lintian lets $ORIGIN through; nor in the flags
# the .pc files give a consumer, which would carry one into its binary.
for lib in "$libdir"/lib*.so.*.*; do
  ! readelf -d "$lib" | grep -qE 'RPATH|RUNPATH' || fail "$(basename "$lib") has a run path"
done

# The README's embedding example: the first C++ block under its heading, as
# tests/qtwidget/consumer/RunConsumerCheck.cmake takes it.
awk '/^## Embedding the widget/ { under = 1 } under && /^```cpp$/ { code = 1; next }
     code && /^```$/ { exit } code { print }' README.md >"$work/readme_example.cpp"
[ -s "$work/readme_example.cpp" ] || fail "no C++ example under \"Embedding the widget\" in README.md"

# run LOG PROGRAM [ARG...]: runs it on the unpacked libraries, with a runtime
# directory of its own and no session bus (as the Makefile's test runs),
# after checking that the loader takes lumapane and plinth from the root.
run() {
  local log=$1 program=$2
  shift 2
  local resolved
  resolved=$(LD_LIBRARY_PATH="$libdir" ldd "$program")
  for lib in "lib$package.so.0" libplinth.so.0; do
    grep -q "$lib => $libdir/" <<<"$resolved" || fail "$(basename "$program") does not load $lib from the packages:"$'\n'"$resolved"
  done
  mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
  XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/runtime/no-session-bus" \
    LD_LIBRARY_PATH="$libdir" timeout 120 "$program" "$@" >"$log" 2>&1 ||
    { cat "$log" >&2; fail "$(basename "$program") against the packages of $package failed"; }
}

consumer="$PWD/tests/qtwidget/consumer"
minimal="$PWD/examples/minimal"
# The minimal player's input: 6 s of FFmpeg's moving test pattern at 10 frames
# a second (so that a busy machine's scheduling is far from a frame's
# duration), a key frame every 2 s, so that the seek back to 1300 decodes
# 13 frames of lead-in from the key frame at 0 first.
pattern="$work/pattern.mkv"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=320x240:rate=10 -t 6 \
  -c:v libx264 -pix_fmt yuv420p -g 20 "$pattern" || fail "ffmpeg cannot make the test pattern"

# check_minimal DIR: plays the pattern in DIR's build, seeks back from 3000
# to 1300 and stops 1 s later; checks the skips and the picture.
check_minimal() {
  local dir=$1 log="$1/minimal.log"
  run "$log" "$dir/minimal/lumapane-minimal" "$pattern" --screenshot="$dir/minimal.png" \
    --seek-at=3000 --seek-to=1300 --quit-after=1000
  grep -qx "SetTime 1300" "$log" || { cat "$log" >&2; fail "the minimal player of $package did not seek"; }
  [ "$(grep -c '^Render $' "$log")" -eq 2 ] || { cat "$log" >&2; fail "the minimal player of $package showed no still at the start and the seek"; }
  local skips shown
  skips=$(grep -c '^Skip Frame Delay ' "$log" || true)
  [ "$skips" -eq 0 ] || { grep '^Skip Frame Delay ' "$log" >&2; fail "the minimal player of $package skipped $skips frames"; }
  shown=$(sed -n 's/^screenshot: .* shown_ms=\([0-9]*\)$/\1/p' "$log")
  [ -n "$shown" ] || { cat "$log" >&2; fail "the minimal player of $package saved no screenshot"; }
  # The same frame (10 a second from 0) as ffmpeg converts it to RGB24; the
  # widget is the picture's size, so one pixel each.
  ffmpeg -hide_banner -loglevel error -y -i "$pattern" -vf "select=eq(n\,$((shown / 100)))" -frames:v 1 \
    -pix_fmt rgb24 "$dir/minimal-ffmpeg.png" || fail "ffmpeg cannot take frame $shown"
  local psnr
  psnr=$(ffmpeg -hide_banner -i "$dir/minimal.png" -i "$dir/minimal-ffmpeg.png" \
    -lavfi "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR .* average:\([0-9.a-z]*\) .*/\1/p')
  # inf when equal; a neighbouring frame of the pattern scores about 14.
  [ "$psnr" = inf ] || awk -v p="$psnr" 'BEGIN { exit !(p + 0 >= 30) }' ||
    fail "the minimal player's picture of $shown ms is not ffmpeg's (PSNR $psnr dB)"
  echo "check-packages: $package: the minimal player started and seeked without a skip; its picture of $shown ms is ffmpeg's (PSNR $psnr dB)"
}

for package in lumapane lumapane-qt6; do
  dir="$work/$package"
  mkdir -p "$dir"

  # CMake: find_package(PACKAGE) in the unpacked /usr, with the example and
  # the consumer's own one-frame program.
  if ! { cmake -S "$consumer" -B "$dir/cmake" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_PREFIX_PATH="$root/usr" -DLUMAPANE_PACKAGE="$package" \
    -DREADME_EXAMPLE="$work/readme_example.cpp" && cmake --build "$dir/cmake"; } >"$dir/cmake.log" 2>&1; then
    cat "$dir/cmake.log" >&2
    fail "the CMake consumer of $package does not build against the packages"
  fi
  found=$(sed -n "s/^$package""_DIR:PATH=//p" "$dir/cmake/CMakeCache.txt")
  [ "$found" = "$libdir/cmake/$package" ] || fail "find_package($package) found $found, not the packages' $libdir/cmake/$package"
  run "$dir/readme_example.log" "$dir/cmake/readme_example"
  run "$dir/show_one_frame.log" "$dir/cmake/show_one_frame"

  # The minimal player, from its own CMakeLists.txt, as a developer copies it.
  if ! { cmake -S "$minimal" -B "$dir/minimal" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_PREFIX_PATH="$root/usr" -DLUMAPANE_PACKAGE="$package" && cmake --build "$dir/minimal"; } >"$dir/minimal-build.log" 2>&1; then
    cat "$dir/minimal-build.log" >&2
    fail "the minimal player does not build against the packages of $package"
  fi
  found=$(sed -n "s/^$package""_DIR:PATH=//p" "$dir/minimal/CMakeCache.txt")
  [ "$found" = "$libdir/cmake/$package" ] || fail "the minimal player found $found, not the packages' $libdir/cmake/$package"
  check_minimal "$dir"

  # pkg-config, as another build system uses it; the program adds -fPIC
  # itself, as any Qt program built with pkg-config must (docs/packaging.md
  # says why the .pc file does not).
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs "$package") ||
    fail "pkg-config does not find $package in the packages"
  [[ " $flags " == *" -I$root/"* ]] || fail "pkg-config's flags for $package do not point into the packages: $flags"
  [[ "$flags" != *rpath* ]] || fail "pkg-config's flags for $package hold a run path: $flags"
  # shellcheck disable=SC2086 # the flags are words
  c++ -std=c++17 -fPIC "$work/readme_example.cpp" "$consumer/ReadmeExampleCheck.cpp" $flags \
    -o "$dir/readme_example_pkgconfig" >"$dir/pkgconfig.log" 2>&1 ||
    { cat "$dir/pkgconfig.log" >&2; fail "the README example does not build with pkg-config's flags for $package"; }
  run "$dir/readme_example_pkgconfig.log" "$dir/readme_example_pkgconfig"
  echo "check-packages: $package: the README example (CMake, pkg-config) shows its picture on the packages"
done
echo "check-packages: ${#names[@]} packages unpack side by side without a shared file; both Qt builds work from them"
