# Two commands do everything on a fresh machine:
#   make run    set up, build, and run the door on the sample node
#   make test   set up, build, and run every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RUN_DIR := $(BUILD)/run
# The tests run twice: as the door is built, and built with the address and
# undefined-behaviour sanitizers, where any report fails the test that made
# it. SANITIZE=off leaves the second run out (a quick look while working);
# CI and every landing run both.
SANITIZE ?= on
SANITIZE_BUILD ?= build-sanitize

.PHONY: all setup build run test bench clean

all: build

setup:
	@scripts/setup

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

$(SANITIZE_BUILD)/Makefile:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZARNEX_SANITIZE=ON -DZARNEX_BENCH=OFF

build: setup $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# The door runs on a fresh copy of the sample node each time, so the write-back
# of the host records never changes the samples in the repository. The sample
# caller is on COM2: with a line for it (PC_COM2=listen:2323, say) the door
# serves that caller, otherwise it runs locally (-L).
DOOR_ARGS ?= -N1 $(if $(PC_COM2),,-L)
run: build
	@rm -rf $(RUN_DIR) && mkdir -p $(RUN_DIR) && cp -r samples/host/. $(RUN_DIR)/
	cd $(RUN_DIR) && VELMORA="$$(pwd)" ../lastcall $(DOOR_ARGS)

test: build $(if $(filter on,$(SANITIZE)),$(SANITIZE_BUILD)/Makefile)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
ifeq ($(SANITIZE),on)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)
endif

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
