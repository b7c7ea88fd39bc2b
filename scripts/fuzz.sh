#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs them, at most $FUZZ_JOBS (default 3)
# at a time at `nice -n $FUZZ_NICE` (default 15: the machine is shared), then prints a table per
# target: seconds run, executions per second, coverage (edges) at the start and at the end,
# features, the corpus it ended with (inputs and bytes), its slowest input, and findings (crash,
# leak, undefined behaviour, timeout or out-of-memory inputs).
#   scripts/fuzz.sh [SECONDS] [TARGET...]      run every target (or those named) for SECONDS (600)
#   scripts/fuzz.sh --table [TARGET...]        the table of the last runs again, from their logs
#   scripts/fuzz.sh --merge [TARGET...]        merge what runs grew into the committed corpora
#   scripts/fuzz.sh --check-round-trips [NAME...]
#                                              plant each broken writer in a scratch build and
#                                              show its target catching it from the seeds
# Each target runs over build-fuzz/corpus/<target>/ (its new inputs) and the committed seeds
# fuzz/corpus/<target>/, with fuzz/<target>.dict when there is one; a finding's input is written
# to build-fuzz/findings/<target>/ and its log is build-fuzz/logs/<target>.log. Inputs slower
# than 2 s are written beside the findings as slow-unit-* (-report_slow_units) and counted in
# the table with the slowest one's time; they are no findings.
# --merge adds to fuzz/corpus/<target>/ only the grown inputs that reach coverage the committed
# ones do not, the fewest that do (libFuzzer's -merge=1); nothing committed is removed. An input
# that found a fault joins fuzz/corpus/<target>/ with its mend (CI runs every corpus in seconds:
# the fuzz_<target> tests of the normal build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=run
case "${1:-}" in
  --merge) mode=merge; shift ;;
  --table) mode=table; shift ;;
  --check-round-trips) mode=check; shift ;;
esac
seconds=600
if [ "$mode" = run ] && [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
jobs=${FUZZ_JOBS:-3}
niceness=${FUZZ_NICE:-15}

if ! command -v clang++ >/dev/null; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get install -y clang
fi

build=build-fuzz
if [ "$mode" != table ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCORVANE_FUZZ=ON >/dev/null
  cmake --build "$build" -j "$jobs"
fi

all_targets=()
for source in fuzz/*_fuzz.cpp; do
  all_targets+=("$(basename "$source" _fuzz.cpp)")
done

# Inputs up to the largest a reader takes: the agent server's 4 MiB body, a 64 MiB slider set.
# The time per input is what a linear read of that much takes with the sanitizers, with room:
# a quadratic path on a large input runs far past it and shows as a timeout.
max_len_of() {
  case "$1" in
    slider_set) echo $((64 * 1024 * 1024 + 1024)) ;;
    mcp | http) echo $((4 * 1024 * 1024 + 1024)) ;;
    *) echo $((1024 * 1024)) ;;
  esac
}
# A 64 MiB slider set of one long array holds tens of millions of values: about 4 GB with the
# sanitizers' bookkeeping.
rss_limit_of() {
  case "$1" in
    slider_set) echo 8192 ;;
    *) echo 4096 ;;
  esac
}
timeout_of() {
  case "$1" in
    slider_set) echo 60 ;;
    *) echo 20 ;;
  esac
}
options_of() {
  local name=$1
  local options=(-timeout="$(timeout_of "$name")" -rss_limit_mb="$(rss_limit_of "$name")"
                 -max_len="$(max_len_of "$name")")
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  printf '%s\n' "${options[@]}"
}

run_one() {
  local name=$1
  local corpus="$build/corpus/$name" findings="$build/findings/$name/" log="$build/logs/$name.log"
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  local options
  mapfile -t options < <(options_of "$name")
  options+=(-max_total_time="$seconds" -artifact_prefix="$findings" -print_final_stats=1 -report_slow_units=2)
  local started=$SECONDS
  nice -n "$niceness" "$build/fuzz/${name}_fuzz" "${options[@]}" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1 || true
  echo "ran_seconds: $((SECONDS - started))" >>"$log"
}

print_table() {
  printf '%-12s %6s %8s %15s %8s %16s %12s %8s\n' target seconds exec/s 'coverage' features corpus 'slow units' findings
  local name log
  for name in "$@"; do
    log="$build/logs/$name.log"
    [ -f "$log" ] || continue
    local ran execs cov_start cov_end features units bytes slowest slow found
    ran=$(grep -o '^ran_seconds: [0-9]*' "$log" | grep -o '[0-9]*$' || true)
    execs=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    cov_start=$(grep -m1 -o 'INITED cov: [0-9]*' "$log" | grep -o '[0-9]*$' || true)
    cov_end=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    features=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    units=$(find "$build/corpus/$name" "fuzz/corpus/$name" -type f | wc -l)
    bytes=$(cat "$build/corpus/$name"/* "fuzz/corpus/$name"/* 2>/dev/null | wc -c)
    slowest=$(grep -o 'Slowest unit: [0-9]* s' "$log" | grep -o '[0-9]*' | sort -n | tail -1 || true)
    slow=$(find "$build/findings/$name" -type f -name 'slow-unit-*' 2>/dev/null | wc -l)
    found=$(find "$build/findings/$name" -type f ! -name 'slow-unit-*' 2>/dev/null | wc -l)
    printf '%-12s %6s %8s %15s %8s %16s %12s %8s\n' "$name" "${ran:--}" "${execs:--}" \
      "${cov_start:--} -> ${cov_end:--}" "${features:--}" "$units / $((bytes / 1024)) KiB" \
      "$slow${slowest:+ (${slowest} s)}" "$found"
  done
}

merge_one() {
  local name=$1
  local grown="$build/corpus/$name"
  [ -d "$grown" ] && [ -n "$(ls -A "$grown")" ] || { echo "$name: nothing grown"; return; }
  local before after options
  before=$(ls "fuzz/corpus/$name" | wc -l)
  mapfile -t options < <(options_of "$name")
  nice -n "$niceness" "$build/fuzz/${name}_fuzz" -merge=1 "${options[@]}" "fuzz/corpus/$name" "$grown" \
    >"$build/logs/$name.merge.log" 2>&1
  after=$(ls "fuzz/corpus/$name" | wc -l)
  echo "$name: $((after - before)) inputs merged into fuzz/corpus/$name ($after now)"
}

# [SECTION] Broken writers planted in a scratch build
# Each break: its name, the target that must catch it, the source file, the text replaced and
# what replaces it. The file is copied with the change, compiled with the fuzz build's own
# command into build-fuzz/breaks/<name>/, and linked into a copy of the target ahead of the
# library that holds the original, so no file of the tree is touched.
breaks=(
  "glb_drop_skins_and_materials|glb|red4/glb/container.cpp|  std::string text = dump_compact(json);|  Json kept = json;\\n  if (kept.is_object()) kept.erase(\"skins\"), kept.erase(\"materials\");\\n  std::string text = dump_compact(kept);"
  "glb_zero_normals|glb|red4/glb/geometry.cpp|glm::value_ptr(new_normals[k]), 3);|glm::value_ptr(glm::vec3(0.0f)), 3);"
  "morphtarget_zero_vertex_indices|morphtarget|red4/morphtarget/diffs.cpp|append_u16(mapping, diff.vertex);|append_u16(mapping, 0);"
  "update_unsigned_min_version|update|update/signature.cpp|  if (manifest.min_version) append_member(out, \"min_version\", *manifest.min_version);|"
  "slider_set_small_radius_rounded|slider_set|core/config/region_text.cpp|  if (radius > 0.0f && text == \"0.0\") text = f32_text(radius);|"
  "slider_set_capsule_b_dropped|slider_set|core/config/region_text.cpp|                   out += fmt::format(\"b = {}\\n\", vec3_text(s.b));|"
)

check_break() {
  local entry=$1
  local name target file from to
  IFS='|' read -r name target file from to <<<"$entry"
  local dir="$build/breaks/$name"
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  # the changed source, proven changed
  FROM=$from TO=$to python3 - "$file" "$dir/$(basename "$file")" <<'PY' || return 1
import os, sys
source = open(sys.argv[1]).read()
old, new = os.environ["FROM"], os.environ["TO"].replace("\\n", "\n")
if old not in source:
    sys.exit(f"{sys.argv[1]}: the text to break is gone: {old!r}")
open(sys.argv[2], "w").write(source.replace(old, new, 1))
PY
  # compiled as the build compiles the original, linked ahead of its library
  python3 - "$root/$build/compile_commands.json" "$root/$file" "$root/$dir/$(basename "$file")" "$root/$dir/broken.o" \
    >"$dir/compile.sh" <<'PY'
import json, shlex, sys
commands, original, changed, obj = sys.argv[1:]
for entry in json.load(open(commands)):
    if entry["file"] == original:
        args = shlex.split(entry["command"])
        out = args.index("-o")
        args[out + 1] = obj
        args = [changed if a in (original, entry["file"]) else a for a in args]
        args = [a for i, a in enumerate(args) if not (a in ("-MD", "-MT", "-MF") or (i and args[i - 1] in ("-MT", "-MF")))]
        print("cd " + shlex.quote(entry["directory"]) + " && " + shlex.join(args))
        break
else:
    sys.exit(f"{original} is not compiled by the fuzz build")
PY
  bash "$dir/compile.sh" || return 1
  local link
  link=$(ninja -C "$build" -t commands "fuzz/${target}_fuzz" | tail -1)
  link=${link/"-o fuzz/${target}_fuzz"/"-o $root/$dir/${target}_fuzz $root/$dir/broken.o"}
  (cd "$build" && eval "$link") || return 1
  # the committed seeds, then fuzzing: caught when the target's check fails within 60 s
  local options started caught
  mapfile -t options < <(options_of "$target")
  started=$SECONDS
  nice -n "$niceness" "$dir/${target}_fuzz" "${options[@]}" -max_total_time=60 -seed=1 -artifact_prefix="$dir/" \
    "$dir/corpus" "fuzz/corpus/$target" >"$dir/run.log" 2>&1 || true
  caught=$(grep -m1 'check failed' "$dir/run.log" || true)
  if [ -n "$caught" ]; then
    # before libFuzzer's INITED line the input was one of the seeds
    local when="while reading the seeds"
    grep -q 'INITED' "$dir/run.log" && when="by fuzzing"
    printf '%-34s %-12s caught %s after %3d s: %s\n' "$name" "$target" "$when" "$((SECONDS - started))" \
      "${caught:0:100}"
  else
    printf '%-34s %-12s NOT caught in 60 s (log: %s)\n' "$name" "$target" "$dir/run.log"
    return 1
  fi
}

case "$mode" in
  run)
    targets=("$@")
    [ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
    export -f run_one options_of max_len_of timeout_of rss_limit_of
    export build seconds niceness
    printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
    print_table "${targets[@]}"
    ;;
  table)
    targets=("$@")
    [ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
    print_table "${targets[@]}"
    ;;
  merge)
    targets=("$@")
    [ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
    for name in "${targets[@]}"; do merge_one "$name"; done
    ;;
  check)
    missed=0
    for entry in "${breaks[@]}"; do
      name=${entry%%|*}
      if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
      check_break "$entry" || missed=1
    done
    exit "$missed"
    ;;
esac
