#!/usr/bin/env bash
# Builds kobalux and runs every test, a stage at a time, each through its
# presets in CMakePresets.json. Each stage that needs a tool the machine lacks
# is skipped with a notice naming its Debian package; under our own CI
# (KOBALUX_CI=1, as .ci/run sets it) a missing tool is an error. A stage that fails stops there, and the others
# still run; the run ends with a line per stage (its time; passed, skipped
# and why, or failed; the tests skipped inside it and why) and the counts,
# and fails if any stage failed. With --install, first installs every tool
# the stages use (scripts/install-test-deps.sh). JOBS sets how many jobs
# builds and tests use (all processors by default).
set -euo pipefail
cd "$(dirname "$0")"
jobs=${JOBS:-$(nproc)}
if [[ "${1:-}" == --install ]]; then
  scripts/install-test-deps.sh
elif (( $# )); then
  echo "usage: $0 [--install]" >&2
  exit 2
fi

source scripts/stages.sh

# True when the compiler given builds and links the program on standard input
# with the options given; a probe of what a stage really needs.
builds() {
  local compiler=$1
  shift
  "$compiler" -x c++ - -o /dev/null "$@" 2>/dev/null
}

# True when GoogleTest's sources are there, for the builds that compile it
# themselves (-m32 and the cross builds); otherwise skips (or fails under CI).
have_gtest_sources() {
  [[ -d /usr/src/googletest ]] || missing "GoogleTest's sources are not installed (googletest)"
}

# Configures and builds with the configure and build presets named.
configure_and_build() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs"
}

# Configures, builds and runs the tests with the presets named.
presets() {
  configure_and_build "$1"
  run_ctest --preset "$1" -j "$jobs"
}

format_stage() {
  if have clang-format:clang-format; then
    scripts/check-format.sh
  fi
}
stage "house format of the C++ sources" format_stage

# The stages below that need GoogleTest ask this probe.
gtest=no
if printf '#include <gtest/gtest.h>\nTEST(Probe, Links) {}\n' | builds g++ -lgtest_main -lgtest -pthread; then
  gtest=yes
fi

native_stage() {
  if [[ $gtest == yes ]] || missing "GoogleTest is not installed (libgtest-dev)"; then
    presets native
  else
    echo "building the tool alone, for the stages that use it"
    cmake --preset native -DBUILD_TESTING=OFF
    cmake --build --preset native -j "$jobs"
  fi
}
stage "native build and tests" native_stage

# Each benchmark once, briefly, so that none of them rots; no timing is checked.
benchmarks_stage() {
  if [[ -x build/native/bench/value_text_bench || "${KOBALUX_CI:-}" == 1 ]]; then
    build/native/bench/value_text_bench --benchmark_min_time=0.01
  else
    missing "value_text_bench, built with the tests where Google Benchmark is (libbenchmark-dev)" || true
  fi
  if have hyperfine:hyperfine gnuplot:gnuplot-nox xxd:xxd /usr/bin/time:time; then
    bench/compare.sh build/native/kobalux build/native/compare.png 1 64
  fi
}
stage "benchmarks, once each" benchmarks_stage

# kobalux.exe and its package, then the native build's end-to-end tests
# against it under wine.
windows_stage() {
  if have x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64 wine:wine /usr/lib/wine/wine64:wine64 wineboot:wine \
      wineserver:wine && { [[ $gtest == yes ]] || missing "the end-to-end tests need GoogleTest (libgtest-dev)"; }; then
    configure_and_build windows
    tests/packaging/package_test.sh build/windows build/windows/packages
    # The test preset's prefix, made without the Mono and Gecko installers and without log noise.
    export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [[ ! -f "$WINEPREFIX/.ready" ]]; then
      rm -rf "$WINEPREFIX"
      wineboot -i
      wineserver -w
      touch "$WINEPREFIX/.ready"
    fi
    # One server for every run instead of a new one per run; its background
    # services start now, so they never hold the pipes a test reads to the end.
    wineserver -k 2>/dev/null || true  # one left behind by an interrupted run
    wineserver -p
    wineboot </dev/null >/dev/null 2>&1
    trap 'wineserver -k' EXIT
    run_ctest --preset windows -j "$jobs"
    wineserver -k
    trap - EXIT
  fi
}
stage "Windows build, end-to-end tests under wine" windows_stage

# KOBALUX.EXE under our own extender, its package, and tables of cases in
# headless DOSBox and DOSBox-X sessions, checked against the independent model
# of the output.
dos_stage() {
  if have nasm:nasm dosbox:dosbox clang++:clang python3:python3 &&
    { [[ -f "$(clang++ -m32 --rtlib=compiler-rt -print-libgcc-file-name)" ]] ||
      missing "clang's 32-bit builtins are not installed (libclang-rt-dev)"; }; then
    presets dos
  fi
}
stage "MS-DOS build, tests in DOSBox and DOSBox-X" dos_stage

sanitizers_stage() {
  if [[ $gtest == yes ]] || missing "GoogleTest is not installed (libgtest-dev)"; then
    presets sanitize
  fi
}
stage "AddressSanitizer and UndefinedBehaviorSanitizer" sanitizers_stage

m32_stage() {
  # A C header and a C++ one: g++-12-multilib alone passes an empty program
  # but lacks the 32-bit C headers (asm/errno.h).
  if printf '#include <errno.h>\n#include <cstdio>\nint main() { std::printf("%%d", errno); }\n' |
    builds g++ -m32 || missing "g++ can't build 32-bit programs (g++-multilib)"; then
    if have_gtest_sources; then
      presets m32
    fi
  fi
}
stage "32-bit build and tests" m32_stage

# The unit tests and the tool's on an x86-64 without AVX2, under qemu-x86_64
# -cpu Nehalem: a kernel used without asking the processor ends there with an
# illegal instruction.
nehalem_stage() {
  if have qemu-x86_64:qemu-user && { [[ $gtest == yes ]] || missing "GoogleTest is not installed (libgtest-dev)"; }; then
    presets nehalem
  fi
}
stage "unit and tool tests under qemu-x86_64 -cpu Nehalem" nehalem_stage

# Other processors: 64-bit ARM, big-endian s390x (a kernel or table that
# assumed little-endian loads), 32-bit ARM (a 32-bit size_t elsewhere than
# x86). Built with clang against Debian's cross sysroots, since the g++ cross
# compilers would remove g++-multilib; the whole suite runs under qemu.
# Arguments: the preset's name, Debian's name, the triple, the emulator.
cross_stage() {
  local arch=$1 debian=$2 triple=$3 emulator=$4
  if have "$emulator:qemu-user" clang++:clang &&
    { printf '#include <errno.h>\n#include <vector>\nint main() { return std::vector<int>(1, errno)[0]; }\n' |
      builds clang++ --target="$triple" ||
      missing "clang++ can't build for $triple (libc6-dev-$debian-cross libstdc++-12-dev-$debian-cross libgcc-12-dev-$debian-cross binutils-$triple)"; } &&
    have_gtest_sources; then
    presets "$arch"
  fi
}
stage "aarch64 build and tests under qemu-aarch64" cross_stage aarch64 arm64 aarch64-linux-gnu qemu-aarch64
stage "s390x build and tests under qemu-s390x" cross_stage s390x s390x s390x-linux-gnu qemu-s390x
stage "armhf build and tests under qemu-arm" cross_stage armhf armhf arm-linux-gnueabihf qemu-arm

# The build and tests as a distribution's build daemon runs them: from a copy
# of the sources, as the user nobody, without network, with dpkg-buildflags'
# flags in the environment and only the build dependencies' commands on the
# PATH (the compilers, CMake and what every Debian system has); the tests of
# missing tools must skip, not fail.
distribution_stage() {
  if have setpriv:util-linux unshare:util-linux dpkg-buildflags:dpkg-dev apt-cache:apt &&
    { ((EUID == 0)) || missing "the distribution-style build starts as root, to become nobody without network"; } &&
    { [[ $gtest == yes ]] || missing "GoogleTest is not installed (libgtest-dev)"; }; then
    # A folder of its own under /tmp, since nobody may not reach the checkout's
    # (a clone in /root, say); it goes once the stage is over.
    local work
    work=$(mktemp -d "${TMPDIR:-/tmp}/kobalux-distribution.XXXXXX")
    chmod 755 "$work"
    trap "rm -rf '$work'" EXIT
    mkdir -p "$work/source" "$work/home"
    tar -c --exclude=./build --exclude=./.git --exclude=node_modules . | tar -x -C "$work/source"
    build_dependency_commands "$work/bin" build-essential cmake libgtest-dev libgmock-dev
    chown -R nobody:nogroup "$work"
    # CI=true as a hosted runner (Salsa's, GitHub's) sets it: it must change nothing.
    unshare -n setpriv --reuid=nobody --regid=nogroup --clear-groups \
      env -i PATH="$work/bin" HOME="$work/home" LC_ALL=C.UTF-8 CI=true bash -euo pipefail -c '
        cd "$1/source"
        eval "$(dpkg-buildflags --export=sh)"
        cmake --preset distribution
        cmake --build --preset distribution -j "$2"
        ctest --preset distribution -j "$2" --output-junit "$1/report.xml"
      ' _ "$work" "$jobs" || { status=$?; cp "$work/report.xml" "$(junit_file)" 2>/dev/null; return $status; }
    cp "$work/report.xml" "$(junit_file)"
  fi
}

# Makes the folder given hold a link to each command of the packages named,
# of the packages every Debian system has (Essential: yes), and of all they
# depend on.
build_dependency_commands() {
  local folder=$1 packages
  shift
  # The installed ones of what apt names (virtual packages in <>, a line each).
  mapfile -t packages < <(
    dpkg-query -W -f '${db:Status-Status} ${Package}\n' | awk '$1 == "installed" { print $2 }' |
      grep -Fxf <({ dpkg-query -W -f '${Package} ${Essential}\n' | awk '$2 == "yes" { print $1 }'
        printf '%s\n' "$@"; } | xargs apt-cache depends --recurse --no-recommends --no-suggests \
        --no-conflicts --no-breaks --no-replaces --no-enhances | grep -v '^ ' | sort -u))
  mkdir -p "$folder"
  dpkg-query -L "${packages[@]}" | grep -E '^/(usr/)?s?bin/[^/]+$' | sort -u |
    while read -r command; do
      if [[ -f "$command" && -x "$command" ]]; then ln -sf "$command" "$folder/"; fi
    done
  # And the names the alternatives system gives those (cc, c++, awk).
  for command in /usr/bin/*; do
    if [[ -L "$command" && -e "$folder/$(basename "$(readlink -f "$command")")" ]]; then
      ln -sf "$command" "$folder/"
    fi
  done
}
stage "as a distribution builds: nobody, no network" distribution_stage

# fuzz/ is a project of its own, with its own presets.
fuzz_stage() {
  if printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' |
    builds clang++ -fsanitize=fuzzer || missing "clang++ can't build a fuzzer (clang, libclang-rt-dev)"; then
    cd fuzz
    presets fuzz
  fi
}
stage "fuzzing the array source text for 60 s" fuzz_stage

coverage_stage() {
  if have gcovr:gcovr; then
    JOBS=$jobs scripts/coverage.sh --output-junit "$(junit_file)"
  fi
}
stage "coverage of src/" coverage_stage

stage_summary
