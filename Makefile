# Set-up, build, run and test. Every target installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run serve test bench fuzz fuzz-long asan tsan tidy arm clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# The main job: the host simulator on the demo device.
run: build
	@bash tools/run-demo.sh $(BUILD)

# The settings page in a browser: sensorctl serve on the demo device (LISTEN to change the address).
LISTEN ?= 127.0.0.1:8080
serve: build
	@$(BUILD)/tools/sensorctl serve --listen $(LISTEN)

test: build
	@ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure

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
	@cmake --preset $@ $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset $@ -j$(JOBS)
	@ctest --preset $@ -j$(JOBS)

# clang-tidy (.clang-tidy) over the library's sources, with the compile database of $(BUILD).
tidy: configure
	@JOBS=$(JOBS) bash tools/clang-tidy.sh $(BUILD)

# 32-bit ARM: cross build, the suite under qemu, byte formats against x86, install checks.
arm:
	@JOBS=$(JOBS) bash tools/arm-build.sh

clean:
	rm -rf build build-asan build-tsan build-armhf build-arm-x86 build-inst build-fuzz
