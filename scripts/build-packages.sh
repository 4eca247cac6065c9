#!/usr/bin/env bash
# Makes the Debian packages of the two package builds (configured with
# -DLUMAPANE_DEB_PACKAGES=ON, see the Makefile's package rule) with CPack, into
# one directory, then runs lintian on them and fails on any error it reports.
#   usage: scripts/build-packages.sh QT5_PKG_BUILD QT6_PKG_BUILD OUTPUT_DIR
#
# libplinth0 is made first, from the Qt 5 build alone, and unpacked with its
# control files: its shlibs file is what lets dpkg-shlibdeps turn the
# NEEDED libplinth.so.0 of liblumapane0 and liblumapane-qt6-0 into a
# dependency on libplinth0. (CPack runs dpkg-shlibdeps with
# --ignore-missing-info, which drops a library no package claims without a
# word, so without it that dependency would silently be missing.)
set -euo pipefail
cd "$(dirname "$0")/.."

qt5=$(cd "${1:?Qt 5 package build directory}" && pwd)
qt6=$(cd "${2:?Qt 6 package build directory}" && pwd)
out=${3:?output directory}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)

# cpack BUILD_DIR [-D ...]: its packages (and -dbgsym .ddeb files) into $out.
cpack_into_out() {
  local build=$1
  shift
  rm -f "$build"/*.deb "$build"/*.ddeb
  (cd "$build" && cpack -G DEB "$@" >"$build/cpack.log" 2>&1) ||
    { cat "$build/cpack.log" >&2; echo "build-packages: cpack failed in $build" >&2; exit 1; }
  mv "$build"/*.deb "$out"/
  if compgen -G "$build/*.ddeb" >/dev/null; then mv "$build"/*.ddeb "$out"/; fi
}

cpack_into_out "$qt5" -D CPACK_COMPONENTS_ALL=plinth
plinth_root="$qt5/deb/libplinth0-root"
rm -rf "$plinth_root"
dpkg-deb -R "$out"/libplinth0_*.deb "$plinth_root"
[ -s "$plinth_root/DEBIAN/shlibs" ] || { echo "build-packages: libplinth0 has no shlibs file" >&2; exit 1; }

private_dirs="CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS=$plinth_root/usr/lib/$multiarch"
cpack_into_out "$qt5" -D "CPACK_COMPONENTS_ALL=common_dev;runtime;dev" -D "$private_dirs"
cpack_into_out "$qt6" -D "$private_dirs"

echo "build-packages: in $out:"
for deb in "$out"/*.deb; do
  printf '  %-44s Depends: %s\n' "$(basename "$deb")" "$(dpkg-deb -f "$deb" Depends)"
done

# lintian's default: errors fail; warnings are printed, and each one that
# stays is explained in docs/packaging.md.
lintian --fail-on error "$out"/*.deb | tee "$qt5/lintian.log"
echo "build-packages: lintian reports no errors"
