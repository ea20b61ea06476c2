# Thin wrapper over CMake. `make run` builds and starts the synthesizer,
# `make test` builds and runs every test. Both install missing packages first.
BUILD    ?= build
SANITIZE ?=
JOBS     ?= $(shell nproc)
CMAKE_FLAGS ?=
# TARGET=name builds that target alone (the default: everything).
TARGET   ?=

.PHONY: run test build configure deps deps-test clean

run: deps build
	$(BUILD)/korvo

test: deps-test build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

build: configure
	cmake --build $(BUILD) -j $(JOBS) $(if $(TARGET),--target $(TARGET))

configure:
	cmake -S . -B $(BUILD) -G Ninja -DKORVO_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)

deps:
	scripts/install-deps

deps-test:
	scripts/install-deps --test

clean:
	rm -rf $(BUILD)
