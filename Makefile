# Two set-up commands: `make run` and `make test`. Both install what is missing first.
PRESET ?= release
BUILD := build/$(PRESET)
CLI := $(BUILD)/src/cli/aurelith-cli
DEMO_DIR := build/demo
JOBS ?= $(shell nproc)

.PHONY: deps configure build run gui test test-asan clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Synthesises the demo needle drop afresh in build/demo and restores it into build/demo/out as FLAC, with
# the RIAA playback curve and the stored restoration chain (by default gain ranging, cartridge balance, disc
# echo removal, pop/click removal, LP distortion cancellation, Kestrin ONE and the rumble filter), printing
# the rows and the metric reports; FILES="..." converts those files into build/demo/out instead.
CONVERT_DEMO := $(CLI) convert -1 PA1 -f flac -o $(DEMO_DIR)/out --metrics
run: build
ifeq ($(strip $(FILES)),)
	@rm -rf $(DEMO_DIR)
	@$(CLI) demo $(DEMO_DIR)
	@$(CONVERT_DEMO) $(DEMO_DIR)/needle-drop.wav
else
	@$(CONVERT_DEMO) $(FILES)
endif

# Starts the desktop application from the release build.
gui: build
	@$(BUILD)/bin/aurelith

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-asan

# The engine and its readers once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j $(JOBS)
	@cd build/asan && ctest --output-on-failure -j $(JOBS) -L 'unit|fuzz-smoke'

clean:
	@rm -rf build
