#!/usr/bin/env bash
# scripts/run as a newcomer starts it: the configuration it asks for builds
# the program, its plug-ins and resources, and no test or benchmark, with
# the compilers the other build scripts use; it builds on every processor. It runs from a copy beside a set-up that does
# nothing (no package is installed by a test); its cmake is recorded by a
# stand-in, and the real one configures that configuration in a folder of
# this test's own.
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
real=$(command -v cmake)
cat > "$work/bin/cmake" <<STUB
#!/usr/bin/env bash
printf '%s\n' "\$*" >> "$work/calls"
if [ "\$1" = --build ]; then
  mkdir -p "$work/build/stage/bin"
  printf '#!/bin/sh\necho started "\$@" > "$work/started"\n' > "$work/build/stage/bin/qor"
  chmod +x "$work/build/stage/bin/qor"
fi
STUB
chmod +x "$work/bin/cmake"
mkdir -p "$work/tree/scripts"
cp "$src/scripts/run" "$src/scripts/compiler" "$work/tree/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$work/tree/scripts/setup"
chmod +x "$work/tree/scripts/run" "$work/tree/scripts/setup"
# A newcomer has not chosen the number of jobs (scripts/test may have).
env -u QOR_JOBS PATH="$work/bin:$PATH" QOR_BUILD_DIR="$work/build" "$work/tree/scripts/run" /TITLE:x
configure=$(sed -n 1p "$work/calls")
build=$(sed -n 2p "$work/calls")
fail() { echo "scripts_run_test: $*" >&2; exit 1; }
[[ $configure == *"-DBUILD_TESTING=OFF"* ]] || fail "tests are configured: $configure"
[[ $configure == *"-DVELMOT_BENCH=OFF"* ]] || fail "benchmarks are configured: $configure"
[[ $build == "--build $work/build -j$(nproc)" ]] || fail "not the default target on every processor: $build"
# The compilers of the other build scripts (Clang where it is installed).
(cd "$src" && . scripts/compiler && [[ $configure == *"-DCMAKE_CXX_COMPILER=$qor_cxx"* ]]) ||
  fail "not the build scripts' compiler: $configure"
grep -qx "started /TITLE:x" "$work/started" || fail "the program did not start with the switches"
# The configuration itself: its default target holds the program and its
# plug-ins, and no benchmark or test.
args=${configure#*-B "$work/build" }
# shellcheck disable=SC2086
"$real" -S "$src" -B "$work/real" $args > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
targets=$(ninja -C "$work/real" -t targets all)
grep -q '^stage/bin/qor:' <<< "$targets" || fail "no program in the build"
grep -q 'tennick\.so:' <<< "$targets" || fail "no plug-ins in the build"
if grep -E '^(bench|tests)/' <<< "$targets" | grep -q .; then
  fail "benchmarks or tests in the build: $(grep -E '^(bench|tests)/' <<< "$targets" | head -3)"
fi
echo "scripts_run_test: ok"
