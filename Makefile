# make run   installs what is missing, builds, starts the local stand-in service and the app
# make test  installs what is missing, builds the test build, runs every test
# make package  builds the release .deb (orvelline-desktop_<version>_amd64.deb)
SHELL := /bin/bash
JOBS ?= $(shell nproc)
TEST_BUILD := build/test
RUN_BUILD := build/run
PACKAGE_BUILD := build/package

.PHONY: run test deps build-test build-run package format bench clean

deps:
	@scripts/install-deps

$(TEST_BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DORVELLINE_TEST_HOOKS=ON -DORVELLINE_SANITIZE=ON -DBUILD_TESTING=ON

$(RUN_BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DORVELLINE_TEST_HOOKS=ON -DBUILD_TESTING=OFF

# No test hooks: what users install.
$(PACKAGE_BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF

build-test: deps $(TEST_BUILD)/build.ninja
	cmake --build $(TEST_BUILD) -j $(JOBS)

build-run: deps $(RUN_BUILD)/build.ninja
	cmake --build $(RUN_BUILD) -j $(JOBS)

test: build-test
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

package: deps $(PACKAGE_BUILD)/build.ninja
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target package
	@ls $(PACKAGE_BUILD)/orvelline-desktop_*_amd64.deb

run: build-run
	@scripts/run-local $(RUN_BUILD)

# The window benchmark drives the real app against the local stand-in service,
# which only a build with the test seams can reach.
bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLINE_BENCHMARKS=ON -DBUILD_TESTING=OFF \
	  -DORVELLINE_TEST_HOOKS=ON
	cmake --build build/bench -j $(JOBS)
	@find build/bench -name '*_bench' -type f -executable | sort | while read -r b; do echo "== $$b"; "$$b"; done

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
