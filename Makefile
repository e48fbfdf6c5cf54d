# Two commands do everything on a fresh machine:
#   make run    set up, build, and run the door on the sample node
#   make test   set up, build, and run every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RUN_DIR := $(BUILD)/run

.PHONY: all setup build run test bench clean

all: build

setup:
	@scripts/setup

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD)
