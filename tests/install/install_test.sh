#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it the two ways a C project
# would: the installed examples built with find_package(Tessary), and one
# example compiled by hand with the flags pkg-config gives. Each program runs
# and checks its own result. Also checks the installed file set, the SONAME
# and its links, and that the package refuses another major version.
#
# Environment: BUILD_DIR, WORK_DIR, SOURCE_DIR, CMAKE, GENERATOR, MAKE_PROGRAM,
# CC, READELF, VERSION (major.minor.patch), BUILD_TYPE, LIBDIR, INCLUDEDIR,
# BINDIR, DOCDIR (the install directories, relative to the prefix), HAVE_TOOL
# (1 when the tool is built).
set -euo pipefail

prefix="$WORK_DIR/prefix"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
"$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" > "$WORK_DIR/install.log"

fail() { echo "FAIL: $*" >&2; exit 1; }
major="${VERSION%%.*}"
config="${BUILD_TYPE,,}"

# The installed files, exactly: nothing from tests, benchmarks or the
# internal static libraries.
expected="$WORK_DIR/expected.txt"
{
  echo "$INCLUDEDIR/tessary/tessary.h"
  echo "$LIBDIR/libtessary.so"
  echo "$LIBDIR/libtessary.so.$major"
  echo "$LIBDIR/libtessary.so.$VERSION"
  echo "$LIBDIR/cmake/Tessary/TessaryConfig.cmake"
  echo "$LIBDIR/cmake/Tessary/TessaryConfigVersion.cmake"
  echo "$LIBDIR/cmake/Tessary/TessaryTargets.cmake"
  echo "$LIBDIR/cmake/Tessary/TessaryTargets-${config:-noconfig}.cmake"
  echo "$LIBDIR/pkgconfig/tessary.pc"
  if [ "$HAVE_TOOL" = 1 ]; then echo "$BINDIR/tessary"; fi
  echo "$DOCDIR/README.md"
  (cd "$SOURCE_DIR" && ls docs/*.md examples/*.c examples/*.tess examples/CMakeLists.txt) | sed "s|^|$DOCDIR/|"
} | sort > "$expected"
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) > "$WORK_DIR/actual.txt"
diff -u "$expected" "$WORK_DIR/actual.txt" || fail "the installed files differ from the expected set"

lib="$prefix/$LIBDIR"
[ "$(readlink "$lib/libtessary.so")" = "libtessary.so.$major" ] || fail "libtessary.so does not link to the SONAME"
[ "$(readlink "$lib/libtessary.so.$major")" = "libtessary.so.$VERSION" ] || fail "the SONAME link is wrong"
"$READELF" -d "$lib/libtessary.so.$VERSION" | grep -q "Library soname: \[libtessary.so.$major\]" \
  || fail "the library's SONAME is not libtessary.so.$major"
grep -q "^#define TESSARY_VERSION_STRING \"$VERSION\"$" "$prefix/$INCLUDEDIR/tessary/tessary.h" \
  || fail "the installed header does not declare version $VERSION"

# find_package: the installed examples folder is a project of its own.
"$CMAKE" -S "$prefix/$DOCDIR/examples" -B "$WORK_DIR/cmake-build" -G "$GENERATOR" \
  -DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM" -DCMAKE_C_COMPILER="$CC" -DCMAKE_PREFIX_PATH="$prefix" \
  "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror" > "$WORK_DIR/cmake-configure.log" || { cat "$WORK_DIR/cmake-configure.log"; fail "configuring the examples"; }
"$CMAKE" --build "$WORK_DIR/cmake-build" > "$WORK_DIR/cmake-build.log" \
  || { cat "$WORK_DIR/cmake-build.log"; fail "building the examples with find_package"; }
for example in compile_and_run build_program features; do
  "$WORK_DIR/cmake-build/example_$example" > "$WORK_DIR/$example.out" \
    || { cat "$WORK_DIR/$example.out"; fail "example_$example (find_package) failed"; }
done
grep -q "s = \[\[22\]\]" "$WORK_DIR/compile_and_run.out" || fail "compile_and_run printed no result"
# The imported library is the installed one, not the build tree's.
"$READELF" -d "$WORK_DIR/cmake-build/example_compile_and_run" | grep -q "$lib" \
  || fail "the find_package build does not use the installed library"

# A request for the next major version is refused (SameMajorVersion).
mkdir -p "$WORK_DIR/next-major"
cat > "$WORK_DIR/next-major/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(next_major LANGUAGES C)
find_package(Tessary $((major + 1)) REQUIRED)
EOF
if "$CMAKE" -S "$WORK_DIR/next-major" -B "$WORK_DIR/next-major/build" -G "$GENERATOR" \
    -DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM" -DCMAKE_C_COMPILER="$CC" -DCMAKE_PREFIX_PATH="$prefix" \
    > "$WORK_DIR/next-major.log" 2>&1; then
  fail "find_package(Tessary $((major + 1))) accepted version $VERSION"
fi
grep -q "$VERSION" "$WORK_DIR/next-major.log" || fail "the refusal does not name the installed version"

# pkg-config, with the prefix found from the .pc file's own location.
export PKG_CONFIG_PATH="$lib/pkgconfig"
[ "$(pkg-config --modversion tessary)" = "$VERSION" ] || fail "pkg-config reports another version"
[ "$(pkg-config --variable=includedir tessary)" -ef "$prefix/$INCLUDEDIR" ] || fail "pkg-config's includedir is not the prefix's"
# shellcheck disable=SC2046
"$CC" -std=c99 -Wall -Wextra -Werror "$prefix/$DOCDIR/examples/compile_and_run.c" \
  $(pkg-config --cflags --libs tessary) -o "$WORK_DIR/compile_and_run_pc"
LD_LIBRARY_PATH="$lib" "$WORK_DIR/compile_and_run_pc" > "$WORK_DIR/pkg-config.out" \
  || { cat "$WORK_DIR/pkg-config.out"; fail "the pkg-config build failed"; }
grep -q "s = \[\[22\]\]" "$WORK_DIR/pkg-config.out" || fail "the pkg-config build printed no result"

if [ "$HAVE_TOOL" = 1 ]; then
  "$prefix/$BINDIR/tessary" run "$prefix/$DOCDIR/examples/two_layer.tess" --input x=1,2,3,4 \
    > "$WORK_DIR/tool.out"
  grep -Eq "^ +\[0\] +22$" "$WORK_DIR/tool.out" || { cat "$WORK_DIR/tool.out"; fail "the installed tool"; }
fi
echo "install test passed: $prefix"
