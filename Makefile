# The two commands of the README: `make demo` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test demo bench clean

all: build

# The Debian packages the build needs (installed when run as root).
deps:
	tools/deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	tools/fetch-binkd.sh $(BUILD)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	examples/run_demo.sh $(BUILD)

bench: build
	bench/run_benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD) demo
