# Two commands do everything on a fresh machine:
#   make run    set up, build, and run the door on the sample node
#   make test   set up, build, and run every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RUN_DIR := $(BUILD)/run
BUILD_LOG := $(BUILD)/build.log
# The tests run twice: as the door is built, and built with the address and
# undefined-behaviour sanitizers, where any report fails the test that made
# it. SANITIZE=off leaves the second run out (a quick look while working);
# CI and every landing run both.
SANITIZE ?= on
SANITIZE_BUILD ?= build-sanitize

.PHONY: all setup build run call install screenshot test bench clean

all: build

setup:
	@scripts/setup test

# The developer's build: everything, tests and benchmarks included, with
# warnings as errors. Configuring again is cheap and turns those on in a
# build folder that make run created.
build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DZARNEX_TESTS=ON -DZARNEX_BENCH=ON -DZARNEX_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

# make run and make install need only a compiler and CMake, build only the
# door's programs, and keep the build's output in $(BUILD_LOG) unless it
# fails. A build folder they create has no tests, no benchmarks and no
# -Werror; one that exists is left as it is configured.
define build_quietly
	@scripts/setup run
	@mkdir -p $(BUILD)
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	    echo "Configuring the build in $(BUILD) (output in $(BUILD_LOG))"; \
	    cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DZARNEX_TESTS=OFF -DZARNEX_BENCH=OFF \
	        -DZARNEX_WERROR=OFF >$(BUILD_LOG) 2>&1 || { cat $(BUILD_LOG); exit 1; }; \
	fi
	@if [ ! -x $(BUILD)/lastcall ] || [ -n "$$(find CMakeLists.txt cmake base pc runtime comm transfer kit door tools \
	        -newer $(BUILD)/lastcall -print -quit)" ]; then \
	    echo "Building the door (output in $(BUILD_LOG))"; \
	fi
	@cmake --build $(BUILD) --target $(1) -j $(JOBS) >$(BUILD_LOG) 2>&1 || { tail -n 60 $(BUILD_LOG); exit 1; }
endef

# The door runs on a fresh copy of the sample node each time
# (scripts/run-sample), so the write-back of the host records never changes
# the samples in the repository. The sample caller is on COM2: with a line
# for it (PC_COM2=listen:2323, say) the door serves that caller, otherwise it
# runs locally (-L).
DOOR_ARGS ?= -N1 $(if $(PC_COM2),,-L)
run:
	$(call build_quietly,lastcall)
	@scripts/run-sample $(BUILD) $(DOOR_ARGS)

# The caller's side of PC_COM2=listen:2323,raw,utf8 make run, in an
# ordinary UTF-8 terminal: the line sends the door's code page 437 as UTF-8
# and homes the cursor after a screen clear, as a BBS terminal would; socat
# hands the keys over raw and unechoed. It ends with the call, leaving the
# shell's prompt below the door's last screen.
PORT ?= 2323
call:
	@scripts/setup call
	@socat -,raw,echo=0 TCP:localhost:$(PORT); printf '\033[0m\033[999;1H\n'

# lastcall, hostfiles and lastcall-board in PREFIX/bin, their manual pages in
# PREFIX/share/man/man1, the door's screens in PREFIX/share/lastcall (DESTDIR
# is honoured for staging).
PREFIX ?= /usr/local
install:
	$(call build_quietly,lastcall hostfiles)
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The README's picture of the opening screen, from the door's own screen
# dump (docs/opening-screen.bin and .png; ansilove renders it).
screenshot:
	$(call build_quietly,lastcall)
	@scripts/setup docs
	@scripts/screenshot $(BUILD) docs

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
ifeq ($(SANITIZE),on)
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZARNEX_SANITIZE=ON -DZARNEX_TESTS=ON \
	    -DZARNEX_BENCH=OFF -DZARNEX_WERROR=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)
endif

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
