# make test: install what is missing, build, run every test under Xvfb and Wine.
# make demo: install what is missing, build, judge the sample e-mails.
BUILD := build

.PHONY: all bootstrap configure build test demo clean

all: build

bootstrap:
	scripts/bootstrap

configure: bootstrap
	cmake --preset default

build: configure
	cmake --build $(BUILD) -j2

test: build
	xvfb-run -a -s "-screen 0 1280x1024x24" scripts/run-tests $(BUILD)

demo: build
	scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD)
