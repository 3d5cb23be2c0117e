# make test: install what is missing, build, run every test under Xvfb and Wine.
# make demo: install what is missing, build, judge the sample e-mails.
# make release: a Release tree of its own, stripped, tested, gathered (scripts/release).
# make test-versions: the whole suite once per Windows version (scripts/test-versions).
# make bench: build, then run the benchmarks under Xvfb and Wine (bench/README.md).
BUILD := build
RELEASE := build-release
# How many compilers run at once, for every build here (make JOBS=4 ...).
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build test test-versions demo bench release clean

all: build

bootstrap:
	scripts/bootstrap

# make build only builds: it installs nothing (test, demo and release do).
configure:
	cmake --preset default -B $(BUILD)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: bootstrap
	$(MAKE) build
	xvfb-run -a -s "-screen 0 1280x1024x24" scripts/run-tests $(BUILD)

# Never part of make test: about one make test per version.
test-versions: bootstrap
	$(MAKE) build
	xvfb-run -a -s "-screen 0 1280x1024x24" scripts/test-versions $(BUILD)

demo: bootstrap
	$(MAKE) build
	scripts/demo $(BUILD)

# Never part of make test. The time-out ends a hung run; bench/run-bench
# stops the Wine server on its way out.
bench: build
	timeout -k 60 900 xvfb-run -a -s "-screen 0 1280x1024x24" bench/run-bench $(BUILD)

# Never part of make test: the whole suite runs again against the stripped binaries.
release: bootstrap
	cmake --preset release -B $(RELEASE)
	cmake --build $(RELEASE) -j$(JOBS)
	scripts/release $(RELEASE)

clean:
	rm -rf $(BUILD) $(RELEASE)
