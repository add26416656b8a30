#!/usr/bin/env bash
# Runs one fuzz target for a bounded time under its sanitizers.
#   fuzz/run.sh BUILD_DIR TARGET SECONDS [extra libFuzzer flags...]
# TARGET is archive, text or builder. New inputs go to
# BUILD_DIR/fuzz/corpus/TARGET (the seeds in BUILD_DIR/fuzz/seeds/TARGET are
# read, never written); a crash is written to BUILD_DIR/fuzz/artifacts/TARGET/.
# Memory is bounded: no single allocation above 1 GiB, at most 2 GiB
# resident, and no input may run longer than FUZZ_TIMEOUT seconds (20).
set -euo pipefail
build=$1 target=$2 seconds=$3
shift 3
bin="$build/fuzz/${target}_fuzzer"
corpus="$build/fuzz/corpus/$target"
seeds="$build/fuzz/seeds/$target"
artifacts="$build/fuzz/artifacts/$target"
mkdir -p "$corpus" "$artifacts"
dict=()
if [ -f "$(dirname "$0")/$target.dict" ]; then dict=("-dict=$(dirname "$0")/$target.dict"); fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
echo "== fuzzing $target for ${seconds}s"
exec "$bin" "$corpus" "$seeds" "${dict[@]}" \
  -max_total_time="$seconds" -malloc_limit_mb=1024 -rss_limit_mb=2048 -timeout="${FUZZ_TIMEOUT:-20}" \
  -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@"
