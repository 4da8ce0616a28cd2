#!/usr/bin/env bash
# Cross-builds the Go peer server for Windows from Debian's packages alone: Debian's Go toolchain
# and the x/net sources it ships under /usr/share/gocode, in GOPATH mode (no module download).
# usage: build.sh OUTPUT.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "$1")
mkdir -p "$(dirname "$out")"
cd "$here"
GOOS=windows GOARCH=amd64 CGO_ENABLED=0 GO111MODULE=off GOPATH=/usr/share/gocode GOFLAGS= \
  GOCACHE=$(dirname "$out")/go-cache GOPROXY=off \
  go build -trimpath -o "$out" .
