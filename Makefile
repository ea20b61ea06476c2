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

# Configures only a new build folder or one last configured with other
# settings: ninja re-runs CMake by itself when a CMakeLists.txt changes, and a
# needless configure would regenerate the compiled QML.
CONFIGURE_ARGS = -G Ninja -DKORVO_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)
configure:
	@if [ ! -f $(BUILD)/build.ninja ] || [ "$$(cat $(BUILD)/configure-args 2>/dev/null)" != '$(CONFIGURE_ARGS)' ]; then \
	  echo cmake -S . -B $(BUILD) $(CONFIGURE_ARGS); \
	  cmake -S . -B $(BUILD) $(CONFIGURE_ARGS) && echo '$(CONFIGURE_ARGS)' >$(BUILD)/configure-args; \
	fi

deps:
	scripts/install-deps

deps-test:
	scripts/install-deps --test

clean:
	rm -rf $(BUILD)
