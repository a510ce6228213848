# Quick start: `make test` installs what is missing, builds into build/ and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test bench run clean

deps:
	scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j $(JOBS) --target ombrix_bench search_bench filter_bench server_bench
	bench/run.sh build-bench

clean:
	rm -rf $(BUILD) build-bench build-asan build-tsan
