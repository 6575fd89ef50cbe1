#!/usr/bin/env bash
# Checks Cabin as a library and as a package, from a clean configure that
# finds none of the benchmarks' optional libraries (libdeflate, liblzma):
# - the library, cabin and the stub build;
# - `cmake --install` into a temporary prefix, where a consumer program
#   (tests/consumer) configured through find_package(Cabin) and one built
#   through pkg-config both list a cabinet correctly;
# - the man pages render without warnings, and the library's man page shows
#   the consumer program as it is;
# - the .deb is built, listed and checked by lintian where lintian is
#   installed, then unpacked into a scratch root with dpkg -x, whose
#   `cabin sfx` builds a self-extractor that runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-package
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package-check: $*" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCABIN_TESTS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_libdeflate=ON -DCMAKE_DISABLE_FIND_PACKAGE_LibLZMA=ON >"$work/configure.log"
grep -q "Benchmarks skipped" "$work/configure.log" || fail "the benchmarks were not left out"
ninja -C "$build" >/dev/null
echo "package-check: built without libdeflate and liblzma"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libcabin.so -print -quit)")

# A cabinet of the example, and what listing it must print.
"$prefix/bin/cabin" create -o "$work/sample.cab" example >/dev/null
{
  echo "sample.cab: $(find example -type f | wc -l) files in 1 folders"
  find example -type f -printf '%s %p\n' | sort -k2 | while read -r size path; do
    printf '%10u  %s\n' "$size" "${path//\//\\}"
  done
} >"$work/expected"
check_listing() {   # NAME PROGRAM
  (cd "$work" && "$2" sample.cab) >"$work/got-$1" || fail "$1 consumer failed"
  { head -1 "$work/got-$1"; tail -n +2 "$work/got-$1" | sort -k2; } | diff "$work/expected" - ||
    fail "$1 consumer listed the cabinet wrongly"
  echo "package-check: consumer through $1 lists the cabinet"
}

cmake -S tests/consumer -B "$work/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
ninja -C "$work/consumer-cmake" >/dev/null
ldd "$work/consumer-cmake/list_cabinet" | grep -q "$libdir/libcabin.so" || fail "find_package: not linked to the installed libcabin.so"
check_listing find_package "$work/consumer-cmake/list_cabinet"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++20 tests/consumer/list_cabinet.cc -o "$work/list_cabinet_pc" $(pkg-config --cflags --libs cabin)
LD_LIBRARY_PATH=$libdir check_listing pkg-config "$work/list_cabinet_pc"

for page in packaging/man/*.[0-9]; do
  MANWIDTH=80 man --warnings -l "$page" 2>"$work/man.err" >/dev/null
  [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "$page renders with warnings"; }
done
sed -n '/^\.SH EXAMPLES/,/^\.EE/p' packaging/man/libcabin.3 | sed -n '/^\.EX/,/^\.EE/p' | sed '1d;$d' |
  sed 's/\\-/-/g; s/\\&//g; s/\\e/\\/g' >"$work/example.cc"
sed -n '/^#include <cabin/,$p' tests/consumer/list_cabinet.cc | diff - "$work/example.cc" >/dev/null ||
  fail "the example in libcabin(3) differs from tests/consumer/list_cabinet.cc"
echo "package-check: man pages render without warnings"

(cd "$build" && cpack) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^project(cabin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$build/cabin_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "$deb was not made"
dpkg-deb -c "$deb" >"$work/contents"
for path in usr/bin/cabin usr/lib/cabin/cabin-sfx usr/lib/libcabin.so.0 usr/lib/libcabin.a \
            usr/include/cabin/cab_reader.h usr/include/cabin/cab_io.h usr/lib/cmake/Cabin/CabinConfig.cmake \
            usr/lib/pkgconfig/cabin.pc usr/share/man/man1/cabin.1.gz usr/share/man/man1/cabin-sfx.1.gz \
            usr/share/man/man3/libcabin.3.gz usr/share/bash-completion/completions/cabin; do
  grep -q " \./$path\( \|$\)" "$work/contents" || fail "$deb lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
# libsodium through cabin (signing and verify); the stub loads it at run
# time and needs only libc6.
for needed in libc6 libstdc++6 zlib1g libsodium23; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ $recommends == *libgtk-3-0* ]] || fail "Recommends lacks libgtk-3-0 (the stub's window front-end): $recommends"
echo "package-check: $(basename "$deb") holds everything; Depends: $depends; Recommends: $recommends"
if command -v lintian >/dev/null; then
  # Tags accepted on purpose are overridden, with their reasons, in
  # packaging/debian/lintian-overrides; anything else fails.
  if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
    grep -v "root privileges" "$work/lintian.log"
    fail "lintian found problems in $deb"
  fi
  echo "package-check: lintian passes"
else
  echo "package-check: lintian not installed, skipped"
fi

root=$work/root
dpkg -x "$deb" "$root"
# One byte more makes the unpacked stub tell itself apart from the build
# tree's (which cabin would take as its last resort); the loader ignores it.
stub=$root/usr/lib/cabin/cabin-sfx
printf 'x' >>"$stub"
"$root/usr/bin/cabin" sfx -o "$work/installer" --run "setup.sh --from-check" example >/dev/null
"$root/usr/bin/cabin" sfx --show "$work/installer" | grep -qx "stub: $(stat -c %s "$stub") bytes" ||
  fail "cabin sfx did not take the stub of the unpacked package"
"$work/installer" </dev/null >"$work/run.log" 2>&1 || { cat "$work/run.log"; fail "the self-extractor failed"; }
grep -q "Hello from the example product" "$work/run.log" || { cat "$work/run.log"; fail "the program did not run"; }
echo "package-check: cabin sfx from the unpacked package builds a self-extractor that runs"
