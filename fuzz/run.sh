#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while.
#   fuzz/run.sh [build dir] [seconds per target] [target...]
# Defaults: build-fuzz, 60 seconds, every target. Two targets run side by side.
# FUZZ_FLAGS adds libFuzzer flags, e.g. FUZZ_FLAGS=-len_control=0 to try long inputs early.
# Inputs found to break something are kept in <build dir>/artifacts/<target>/; copy each
# into tests/regressions/<target>/ so the test suite replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
seconds=${2:-60}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(playlist cache_file_name catalogue lesson_page output_name)

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target $(printf 'fuzz_%s ' "${targets[@]}")

dict_of() {
  case "$1" in
    playlist) echo fuzz/dict/playlist.dict ;;
    catalogue|lesson_page) echo fuzz/dict/html.dict ;;
    *) echo fuzz/dict/names.dict ;;
  esac
}

run_one() {
  local target=$1
  local corpus="$build/corpus/$target" artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  local seeds=("fuzz/corpus/$target")
  [ -d "tests/regressions/$target" ] && seeds+=("tests/regressions/$target")
  local status=0
  # A page of nested, unclosed lesson items reads each item with the text of every item
  # inside it, up to the text bound; under the sanitizers that can take seconds.
  local timeout=10
  [ "$target" = catalogue ] && timeout=60
  # Inputs are kept under 64 KiB so that each run tries many; the hostile-input tests
  # cover pages up to the body cap.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$build/fuzz_$target" "$corpus" "${seeds[@]}" \
      -dict="$(dict_of "$target")" -max_len=65536 -timeout="$timeout" -rss_limit_mb=4096 \
      -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/" ${FUZZ_FLAGS:-} \
      >"$build/$target.log" 2>&1 || status=$?
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+ +DONE' "$build/$target.log" | sed "s/^/$target: /" || true
  if [ $status -ne 0 ]; then
    echo "$target: found a fault, see $build/$target.log and $artifacts/" >&2
  fi
  return $status
}

status=0
pids=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge 2 ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
