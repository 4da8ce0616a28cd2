#!/usr/bin/env bash
# `make package`: the Windows setup program $DIST/Velmora-Setup-<version>.exe, made with NSIS from
# the installed-files layout that `make build` leaves in $DIST, with the tools of the Debian root
# (scripts/in_toolchain_root.sh) that built the programs. The version comes from VERSION
# through the header that the mingw build generates from it (cmake/version.cmake).
#
# With a certificate named in VELMORA_SIGN_PFX (see scripts/sign_programs.sh for the rest), the
# programs are signed in $DIST before they are packed, then the uninstaller and the setup program
# as NSIS writes them. Without one, the setup program and its programs stay unsigned.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
if [ -z "${VELMORA_IN_TOOLCHAIN_ROOT:-}" ]; then
  exec scripts/in_toolchain_root.sh scripts/package.sh "$@"
fi
MINGW_BUILD=${MINGW_BUILD:-build/mingw}
DIST=${DIST:-dist}

# NSIS before 3.11 makes the folder for its plugins in the temporary folder by name and accepts
# one that is already there: where that folder is one that users can write (setup run as SYSTEM
# uses C:\Windows\Temp; an administrator's unelevated programs own their %TEMP%), a user who makes
# it first, with a System.dll of their own, has setup and the uninstaller load it with full rights.
nsis_version=$(makensis -VERSION)
if ! printf '%s\n' 3.11 "${nsis_version#v}" | sort -V -C; then
  echo "package: makensis $nsis_version is older than 3.11, whose setup programs let a user plant" \
    "the plugins that they load with administrator rights; build in the Debian root that set-up" \
    "makes (make package)" >&2
  exit 1
fi

version_nsh=$(realpath -m "$MINGW_BUILD/version/velmora_version.nsh")
[ -f "$version_nsh" ] || { echo "package: $version_nsh is missing: run make build first" >&2; exit 1; }
dist=$(cd "$DIST" && pwd)
product=$(sed -n 's/^!define PRODUCT_NAME "\(.*\)"$/\1/p' "$version_nsh")
[ -n "$product" ] || { echo "package: $version_nsh names no product: run make build again" >&2; exit 1; }

# What made this release, for its record: the compiler that built the programs (as the build
# recorded it), the C++ library and runtime it links, by their Debian packages, NSIS and
# osslsigncode.
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
  "$MINGW_BUILD"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n1)
# The target is the toolchain file's: CMake does not record it with the compiler.
target=$(sed -n 's/^set(triple \(.*\))$/\1/p' cmake/mingw-w64.cmake)
[ -n "$compiler" ] && [ -x "$(command -v "$compiler")" ] ||
  { echo "package: the build names no compiler that is here: run make build again" >&2; exit 1; }
package_of() {  # file: its Debian package and version
  local package
  package=$(dpkg-query -S "$(realpath "$1")" 2>/dev/null | head -n1 | cut -d: -f1) || true
  [ -n "$package" ] || { echo "$1 (no package)"; return; }
  echo "$package $(dpkg-query -W -f='${Version}' "$package")"
}
compile=("$compiler" ${target:+--target="$target"})
cxx_library=$("${compile[@]}" -print-file-name=libstdc++.a)
runtime=$("${compile[@]}" -print-file-name=libmingwex.a)
echo "package: programs compiled by $(package_of "$(command -v "$compiler")") with libstdc++ of" \
  "$(package_of "$cxx_library") and the runtime of $(package_of "$runtime"); setup program by" \
  "NSIS $nsis_version; signing by $(osslsigncode --version | head -n1 | sed 's/,.*//')"

# What is signed before packing: the product's own programs, and the engine and plugin libraries
# that the host loads, which their makers ship unsigned: a policy that admits only signed code
# (WDAC, AppLocker's DLL rules) would otherwise stop the host as it loads them.
# NimbrelCore.exe is not signed here: it is another maker's program, which its maker signs, and
# the user interface identifies it by the SHA-256 of the file as released (the helper's ping), which
# a signature of ours would change.
SIGNED_BEFORE_PACKING=(
  tamsel.exe
  flutter_windows.dll
  file_selector_windows_plugin.dll
  flutter_udid_plugin.dll
  screen_retriever_windows_plugin.dll
  tray_manager_plugin.dll
  url_launcher_windows_plugin.dll
  window_manager_plugin.dll
  helper/helper.exe
)

# A setup program of an earlier version would be mistaken for this one.
rm -f "$dist"/Velmora-Setup-*.exe
signing=()
if [ -n "${VELMORA_SIGN_PFX:-}" ]; then
  # Not the server's address: it may hold an account.
  timestamps="with timestamps"
  [ -n "${VELMORA_SIGN_TIMESTAMP_URL:-}" ] || timestamps="without timestamps (VELMORA_SIGN_TIMESTAMP_URL)"
  echo "package: signing with $VELMORA_SIGN_PFX, $timestamps"
  scripts/sign_programs.sh "$product" "${SIGNED_BEFORE_PACKING[@]/#/$dist/}"
  signing=("-DSIGN=$repo/scripts/sign_programs.sh")
else
  echo "package: unsigned: no certificate named (VELMORA_SIGN_PFX; see docs/setup-program.md)"
fi
# A setup program that NSIS wrote but could not sign must not stay behind.
if ! makensis -V2 -INPUTCHARSET UTF8 \
  "-DDIST=$dist" "-DVERSION_NSH=$version_nsh" "-DHOST_ICON=$repo/host/resources/tamsel.ico" \
  "${signing[@]}" installer/velmora.nsi; then
  rm -f "$dist"/Velmora-Setup-*.exe
  echo "package: the setup program could not be built" >&2
  exit 1
fi
echo "package: $(ls "$dist"/Velmora-Setup-*.exe)"

# The same with the end-to-end tests' hooks (installer/testing/), beside the other test tools, never
# in $DIST.
testing=$(realpath -m "$MINGW_BUILD/installer/testing")  # MINGW_BUILD may be absolute
mkdir -p "$testing"
rm -f "$testing"/Velmora-Setup-*.exe
makensis -V2 -INPUTCHARSET UTF8 \
  "-DDIST=$dist" "-DVERSION_NSH=$version_nsh" "-DHOST_ICON=$repo/host/resources/tamsel.ico" \
  "-DTEST_HOOKS=$repo/installer/testing/setup_test_hooks.nsh" "-DOUT_FOLDER=$testing" \
  installer/velmora.nsi
echo "package: $(ls "$testing"/Velmora-Setup-*.exe) (for the tests)"
