#!/bin/sh
# The ANSI emulator's fuzz target alone, seeded with the reference screens of
# the tests; fuzz/run.sh does the work.
#
#   fuzz/run_ansi.sh [SECONDS]      default 60
#
# A crash leaves its input in build-fuzz/fuzz/ansi_write-artifacts and the
# script fails.
exec "$(dirname "$0")/run.sh" -t "${1:-60}" ansi_write
