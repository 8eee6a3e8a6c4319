# Thin wrapper over CMake: the two commands of the README.
# `make test SANITIZE=1` builds into build-sanitize with AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer and runs every test there.
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
SANITIZE_OPTION := -DVELNORIX_SANITIZE=ON
else
BUILD ?= build
SANITIZE_OPTION := -DVELNORIX_SANITIZE=OFF
endif
CONFIG ?= Debug
JOBS ?= $(shell nproc)
# A Node 20 that scripts/install-deps.sh brought, where the system's is older.
export PATH := $(CURDIR)/.tools/node/bin:$(PATH)

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(CONFIG) $(SANITIZE_OPTION)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./scripts/run.sh $(BUILD)/src/app/velnorix $(ARGS)

test: build
	./scripts/test.sh $(BUILD)

bench:
	$(MAKE) build BUILD=build-release CONFIG=Release
	./scripts/bench.sh build-release

clean:
	rm -rf build build-release build-sanitize
