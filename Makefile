# Entry points for people and CI. Every target runs the set-up first (quick when all is there).
# Build directories and the layout folder can be moved, e.g. for a private work tree:
#   make test MINGW_BUILD=build/me-mingw NATIVE_BUILD=build/me-native DIST=build/me-dist
SHELL := /bin/bash
JOBS ?= 2
MINGW_BUILD ?= build/mingw
NATIVE_BUILD ?= build/native
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
DIST ?= dist
E2E_WORKERS ?= 4
export JOBS MINGW_BUILD NATIVE_BUILD DIST E2E_WORKERS

.PHONY: setup setup-tools build package test run bench soak fuzz

# Everything, the Wine 10 root for the owners tests included (minutes, once).
setup:
	scripts/setup.sh

# The same, but the Wine 10 root is only started, in the background: the other targets go on, and
# the test stage that needs the root waits for it.
setup-tools:
	VELMORA_SETUP_ROOT=background scripts/setup.sh

build: setup-tools
	scripts/build.sh

package: build
	scripts/package.sh

test: setup-tools
	scripts/test.sh

run: package
	scripts/run.sh

# Every fuzz target for FUZZ_SECONDS each, FUZZ_JOBS at a time (scripts/fuzz.sh); `make test` runs
# them only briefly.
fuzz: setup-tools
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) scripts/fuzz.sh

# The peer server's packages are the benchmark's own (bench/setup.sh): `make setup` leaves them out.
bench: build
	@bench/setup.sh
	@bench/peer/build.sh $(abspath $(MINGW_BUILD))/bench/go-peer.exe
	@BUILD_DIR=$(abspath $(MINGW_BUILD)) bench/run.sh

# Minutes long, for people: never part of `make test`.
soak: build
	@BUILD_DIR=$(abspath $(MINGW_BUILD)) bench/soak.sh
