#!/usr/bin/env bash
# Installs, from Debian's or Ubuntu's packages, every tool that run-tests.sh's
# stages use, as root or through sudo. apt is asked first what it would do:
# if that would remove any installed package (g++-multilib and the gcc cross
# compilers exclude each other on Debian 12, for one), nothing is installed
# and the packages are named. Recommended packages are left out: the list
# names every one a stage uses (gnuplot-nox alone would bring ImageMagick and
# Ghostscript). Then npm installs DOSBox-X for WebAssembly
# beside the DOS stage's driver, at the version its lock file pins.
set -euo pipefail

packages=(
  cmake g++ gcc time                              # the build; GNU time for peak memory
  libgtest-dev libgmock-dev googletest            # the tests; googletest's sources for -m32
  fuse3 libfuse3-dev pkg-config                   # the FUSE test file system
  strace                                          # signals and faults at chosen system calls
  libbenchmark-dev hyperfine gnuplot-nox xxd      # the benchmarks
  man-db groff-base                               # the man page test
  dpkg-dev lintian                                # the package test
  make meson ninja-build                          # the Make and Meson recipes' tests
  g++-mingw-w64-x86-64 wine wine64                # the Windows build and its tests
  g++-multilib                                    # the 32-bit build
  nasm dosbox python3                             # the MS-DOS build and its tests
  # Other processors, built with clang against these sysroots and run under qemu
  qemu-user binutils-aarch64-linux-gnu binutils-s390x-linux-gnu binutils-arm-linux-gnueabihf
  libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross
  libc6-dev-s390x-cross libstdc++-12-dev-s390x-cross libgcc-12-dev-s390x-cross
  libc6-dev-armhf-cross libstdc++-12-dev-armhf-cross libgcc-12-dev-armhf-cross
  clang libclang-rt-dev                           # libFuzzer
  gcovr                                           # coverage
  clang-format                                    # the house format
)
# Node.js and npm run DOSBox-X in the DOS stage; one already there (with its
# own npm) is kept, since Debian's would replace it.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

as_root=()
if (( EUID != 0 )); then
  command -v sudo >/dev/null || { echo "installing needs root, or sudo" >&2; exit 1; }
  as_root=(sudo)
fi
# env, because sudo would drop an exported variable.
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
install=(install --no-install-recommends)

"${apt[@]}" update
removed=$(apt-get -s "${install[@]}" "${packages[@]}" | awk '$1 == "Remv" { print $2 }')
if [[ -n "$removed" ]]; then
  echo "Installing the test tools would remove these packages, so nothing was installed:" >&2
  echo "$removed" | sed 's/^/  /' >&2
  exit 1
fi
"${apt[@]}" "${install[@]}" -y "${packages[@]}"
npm ci --prefix "$(dirname "$0")/../tests/dos/dosbox_x" --no-audit --no-fund
