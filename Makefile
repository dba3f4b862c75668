# Set-up, build, run and test. Every target installs what is missing first.
# The builds are the presets of CMakePresets.json: default (build/), asan,
# tsan and armhf; CMAKE_FLAGS adds cache settings to the configure step.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The default preset's binary directory.
BUILD := build

.PHONY: all deps configure build run serve test bench fuzz fuzz-long asan tsan tidy arm figures flash flash-suite flash-long clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake --preset default $(CMAKE_FLAGS)

build: configure
	@cmake --build --preset default -j$(JOBS)

# The main job: the host simulator on the demo device.
run: build
	@bash tools/run-demo.sh $(BUILD)

# The settings page in a browser: sensorctl serve on the demo device (LISTEN to change the address).
LISTEN ?= 127.0.0.1:8080
serve: build
	@$(BUILD)/tools/sensorctl serve --listen $(LISTEN)

# The whole suite; LABEL runs part of it (make test LABEL=storage; ctest -L).
LABEL ?=
test: build
	@ctest --preset default -j$(JOBS) $(if $(LABEL),-L '$(LABEL)')

# Each benchmark as a ratio to its baseline of the same run, memory, library size;
# then the page model and a loopback load of sensorctl serve.
bench: configure
	@cmake --build $(BUILD) -j$(JOBS) --target sensor_bench sensordll
	@bash tools/bench-report.sh $(BUILD)
	@bash tools/serve-bench.sh $(BUILD) $(JOBS)

# The fuzz targets (clang, libFuzzer) for FUZZ_SECONDS each, then a valgrind replay.
FUZZ_SECONDS ?= 60
fuzz: deps
	@JOBS=$(JOBS) bash tests/fuzz/run.sh $(FUZZ_SECONDS)

# Each target and variant in turn to FUZZ_RUNS executions, -fork=JOBS (docs/fuzzing.md).
FUZZ_RUNS ?= 10000000
fuzz-long: deps
	@JOBS=$(JOBS) bash tests/fuzz/run.sh --long $(FUZZ_RUNS)

# The sanitizer builds are the presets of CMakePresets.json (build-asan/, build-tsan/).
asan tsan: deps
	@cmake --preset $@ $(CMAKE_FLAGS)
	@cmake --build --preset $@ -j$(JOBS)
	@ctest --preset $@ -j$(JOBS) $(if $(LABEL),-L '$(LABEL)')

# clang-tidy (.clang-tidy) over the library's sources, with the compile database of $(BUILD).
tidy: configure
	@JOBS=$(JOBS) bash tools/clang-tidy.sh $(BUILD)

# 32-bit ARM: cross build, the suite under qemu, byte formats against x86, install checks.
arm:
	@JOBS=$(JOBS) bash tools/arm-build.sh

# The build's figures: ARM library size and exports, the ARM suite's time under
# qemu, callgrind counts of two operations (runs the ARM build when missing).
figures: deps
	@JOBS=$(JOBS) bash tools/figures.sh

# Power cuts on JFFS2 and UBIFS in an emulated ARM camera (docs/power-cuts.md):
# FLASH_CUTS per filesystem (100; flash-long 1000), FLASH_SEED replays a run.
# flash-suite runs the ARM suite there; flash-long does both.
flash:
	@JOBS=$(JOBS) bash tools/flash/run.sh

flash-suite:
	@JOBS=$(JOBS) bash tools/flash/run.sh --suite

flash-long:
	@JOBS=$(JOBS) bash tools/flash/run.sh --long

clean:
	rm -rf build build-asan build-tsan build-armhf build-arm-x86 build-inst build-fuzz
