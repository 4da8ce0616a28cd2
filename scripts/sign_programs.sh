#!/usr/bin/env bash
# sign_programs.sh DESCRIPTION FILE...: signs Windows programs and libraries in place (Authenticode,
# SHA-256, with osslsigncode) with the certificate the builder names in the environment:
#   VELMORA_SIGN_PFX             the PKCS#12 file of the code-signing certificate and its key
#   VELMORA_SIGN_PASSWORD_FILE   a file that holds its password (read by osslsigncode itself, so
#                                the password is never on a command line or in the log)
#   VELMORA_SIGN_TIMESTAMP_URL   optional: an RFC 3161 timestamp server, so that the signatures
#                                stay valid after the certificate expires
# DESCRIPTION is the program name that Windows shows with the signature (UAC's "Program name").
# All or nothing: every file is signed into a copy first, and only when all are signed do the
# copies replace the files. On a failure nothing is replaced, the tool's message is shown and the
# exit status is 1. scripts/package.sh and the setup program's NSIS script call this.
set -euo pipefail

fail() { echo "sign: $*" >&2; exit 1; }

[ $# -ge 2 ] || fail "usage: $0 DESCRIPTION FILE..."
description=$1
shift
pfx=${VELMORA_SIGN_PFX:-}
password_file=${VELMORA_SIGN_PASSWORD_FILE:-}
timestamp_url=${VELMORA_SIGN_TIMESTAMP_URL:-}
[ -n "$pfx" ] || fail "VELMORA_SIGN_PFX is not set"
[ -f "$pfx" ] && [ -r "$pfx" ] || fail "VELMORA_SIGN_PFX: $pfx is not a readable file"
[ -n "$password_file" ] || fail "VELMORA_SIGN_PASSWORD_FILE is not set (the file that holds the password of $pfx)"
[ -f "$password_file" ] && [ -r "$password_file" ] ||
  fail "VELMORA_SIGN_PASSWORD_FILE: $password_file is not a readable file"
# A key or password that the work tree's history holds is published with it.
repo=$(cd "$(dirname "$0")/.." && pwd)
for secret in "$pfx" "$password_file"; do
  if git -C "$repo" ls-files --error-unmatch -- "$(realpath "$secret")" >/dev/null 2>&1; then
    fail "$secret is tracked by git in $repo: keep the certificate and its password outside the tree"
  fi
done
options=(-pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n "$description")
if [ -n "$timestamp_url" ]; then
  case $timestamp_url in
    http://* | https://*) options+=(-ts "$timestamp_url") ;;
    *) fail "VELMORA_SIGN_TIMESTAMP_URL must be an http:// or https:// address" ;;
  esac
fi

# Each signed copy goes into a folder of its own beside its file (osslsigncode writes only new
# files), so that replacing the file is a rename.
copies=()
discard_copies() {
  [ ${#copies[@]} -eq 0 ] || rm -rf "${copies[@]}"
}
trap discard_copies EXIT

for file in "$@"; do
  [ -f "$file" ] || fail "$file does not exist"
  copies+=("$(mktemp -d "$file.signing-XXXXXX")")
  if ! output=$(osslsigncode sign "${options[@]}" -in "$file" -out "${copies[-1]}/signed" 2>&1); then
    printf '%s\n' "$output" >&2
    fail "could not sign $file; none of the files was changed"
  fi
done

index=0
for file in "$@"; do
  chmod --reference="$file" "${copies[$index]}/signed"
  mv -f "${copies[$index]}/signed" "$file"
  index=$((index + 1))
done
echo "sign: signed $*"
