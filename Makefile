# Front door for users and CI. Every target installs what it needs first (scripts/install-deps).
BUILD ?= build
PREFIX ?= $(HOME)/.local
JOBS ?= $(shell nproc)

.PHONY: all deps build run test bench install clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	"$(BUILD)/bundle/Vistrel.app/Contents/bin/Vistrel"

test: build
	scripts/run-tests $(BUILD)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target bench_all
	scripts/run-benchmarks $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
