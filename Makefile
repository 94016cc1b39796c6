# Front door: make run | pavo | brindle | test | build | deps | bench | package
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(SAN),1)
  BUILD_DIR := build-san
  CMAKE_FLAGS += -DSAN=ON
endif
# WERROR=1 fails the build on any warning (the default when CI is set, as .ci/run
# does); WERROR=0 turns it off again.
ifneq ($(CI),)
  WERROR ?= 1
endif
ifeq ($(WERROR),1)
  CMAKE_FLAGS += -DWERROR=ON
endif
ifeq ($(WERROR),0)
  CMAKE_FLAGS += -DWERROR=OFF
endif
# BENCH=1 builds the benchmarks of bench/ with everything else in $(BUILD_DIR)
# (the default when CI is set), so a change that breaks one fails the build
# there and not first at `make bench`; with a warm ccache they add some 6 s.
# BENCH=0 leaves them out again.
ifneq ($(CI),)
  BENCH ?= 1
endif
ifeq ($(BENCH),1)
  CMAKE_FLAGS += -DBUILD_BENCH=ON
endif
ifeq ($(BENCH),0)
  CMAKE_FLAGS += -DBUILD_BENCH=OFF
endif
ifeq ($(TSAN),1)
  BUILD_DIR := build-tsan
  CMAKE_FLAGS += -DTSAN=ON
endif

.PHONY: all deps configure build pavo brindle test run bench fuzz clean format lint package

all: build

# DEPS=run installs only what building and running the programs needs (no test,
# lint, fuzz or packaging tools): `make run DEPS=run`.
DEPS ?= all
deps:
	@scripts/install-deps $(if $(filter run,$(DEPS)),--run)

# Quiet but for what the user should know: a missing part the build goes
# without (the pinned Codex CLI, the page assets) is a CMake warning.
configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja --log-level=WARNING $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@scripts/run-tests $(BUILD_DIR)

# One program's folder and nothing else (no tests): pavo with every helper,
# runtime and asset beside it in $(BUILD_DIR)/bin; brindle with its engine module.
pavo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target pavo

brindle: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target brindle

run: pavo
	@$(BUILD_DIR)/bin/pavo

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/run-bench build-bench

# The two Debian packages (build-package/package/brindle_<version>_<arch>.deb and
# pavo_<version>_<arch>.deb), from a packaged build in build-package/ (scripts/package).
package: deps
	@JOBS=$(JOBS) WERROR=$(WERROR) scripts/package

# Runs every libFuzzer target of fuzz/ for FUZZ_SECONDS each (clang 19, build-fuzz),
# then LIVE_PROPERTIES_COUNT generated live files a format (default 10000, 0 skips),
# LIVE_PROPERTIES_WORKERS at once; LIVE_PROPERTIES_ONLY=1 runs only those, with
# the brindle of BUILD_DIR.
FUZZ_SECONDS ?= 60
LIVE_PROPERTIES_COUNT ?= 10000
fuzz: deps
	@JOBS=$(JOBS) BUILD_DIR=$(BUILD_DIR) LIVE_PROPERTIES_COUNT=$(LIVE_PROPERTIES_COUNT) scripts/run-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-san build-tsan build-bench build-fuzz build-package

# Rewrites every C++ file of the tree in the one format (.clang-format).
format:
	@git ls-files '*.cpp' '*.h' | xargs -P $(JOBS) -n 32 clang-format -i

# Fails on a file out of format, then runs clang-tidy over the C++ files changed
# against origin/main (or the last commit) with the checks in .clang-tidy.
lint: configure
	@scripts/lint $(BUILD_DIR)
