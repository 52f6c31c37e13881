# Two set-up commands: `make run` and `make test`. Both install what is missing first.
PRESET ?= release
BUILD := build/$(PRESET)
CLI := $(BUILD)/src/cli/aurelith-cli
DEMO_DIR := build/demo
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test test-asan clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Analyses the demo needle-drop the command line synthesises, or the files given in FILES=...
run: build
ifeq ($(strip $(FILES)),)
	@mkdir -p $(DEMO_DIR)
	@rm -f $(DEMO_DIR)/needle-drop.wav
	@$(CLI) demo $(DEMO_DIR)/needle-drop.wav
	@$(CLI) analyse --metrics $(DEMO_DIR)/needle-drop.wav
else
	@$(CLI) analyse --metrics $(FILES)
endif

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
