# Quick start: `make run` installs what is missing, builds into build/ and starts Ombrix;
# `make test` does the same and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test bench run package clean

deps:
	scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Ombrix runs from an installed layout, with ombrix-mcp beside it in the same bin folder, as the
# help window shows it. ARGS: files to open, e.g. `make run ARGS=/var/log/syslog`.
STAGE ?= $(BUILD)/stage
run: build
	cmake --install $(BUILD) --prefix $(abspath $(STAGE))
	$(STAGE)/bin/Ombrix $(ARGS)

# A Debian package of the installed tree (both programs, the assistant skill, the desktop entry
# and the icon), written to $(BUILD)/ombrix_<version>_<arch>.deb.
package: build
	cmake --build $(BUILD) --target package

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j $(JOBS) --target ombrix_bench search_bench filter_bench server_bench \
		results_pane_bench diff_bench watch_bench app_bench
	bench/run.sh build-bench

clean:
	rm -rf $(BUILD) build-bench build-asan build-tsan
