#!/usr/bin/env bash
# Start-up figures of the console program, measured as a user runs it (default
# settings, a real process per run): /bin/true as the floor, `brindle --version`
# and `brindle provider list` with 50 providers in a fresh configuration folder,
# each beside its target; then where a start goes (shared libraries loaded, time
# in the dynamic loader, the rest). $1 is the build folder (build-bench).
set -euo pipefail
build_dir="$(cd "${1:-build-bench}" && pwd)"
brindle="$build_dir/bin/brindle"
seed="$build_dir/bench/startup/startup_seed"
runs="${STARTUP_BENCH_RUNS:-200}"

if ! command -v hyperfine >/dev/null 2>&1; then
  echo "startup bench: hyperfine is not installed (scripts/install-deps installs it)" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" BRINDLE_CONFIG_DIR="$work/home/.brindle" NO_COLOR=1
mkdir -p "$HOME"
# The first start creates the database and the official providers; the seeder
# then adds the 50 providers the list shows.
"$brindle" provider list >/dev/null
"$seed" "$BRINDLE_CONFIG_DIR" 50
listed="$("$brindle" provider list | grep -c 'provider-' || true)"
if [ "$listed" -ne 50 ]; then
  echo "startup bench: provider list shows $listed of the 50 seeded providers" >&2
  exit 1
fi

read -r load1 load5 load15 _ < /proc/loadavg
echo "machine: $(nproc) cores, load average $load1 $load5 $load15 (targets hold for a quiet machine)"

# Median in milliseconds of one command line, run $runs times after a warm-up.
median_ms() {
  local csv="$work/result.csv"
  hyperfine -N --style none --warmup 10 --runs "$runs" --export-csv "$csv" "$@" >/dev/null 2>&1
  awk -F, 'NR == 2 { printf "%.2f", $4 * 1000 }' "$csv"
}

true_ms="$(median_ms /bin/true)"
version_ms="$(median_ms "$brindle --version")"
list_ms="$(median_ms "$brindle provider list")"

verdict() { if awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; then echo met; else echo missed; fi; }
ratio="$(awk -v a="$version_ms" -v b="$true_ms" 'BEGIN { printf "%.1f", a / b }')"
limit="$(awk -v b="$true_ms" 'BEGIN { printf "%.2f", 3 * b }')"
printf '%-44s %8s ms\n' "/bin/true (median of $runs)" "$true_ms"
printf '%-44s %8s ms  = %s x /bin/true; target <= 3x (%s ms): %s\n' "brindle --version" "$version_ms" "$ratio" \
  "$limit" "$(verdict "$version_ms" "$limit")"
printf '%-44s %8s ms  target < 50 ms: %s\n' "brindle provider list (50 providers)" "$list_ms" \
  "$(verdict "$list_ms" 49.999)"

# Where a start goes. The dynamic loader reports its own time in TSC cycles;
# the processor's nominal clock turns them into milliseconds (approximate).
mhz="$(awk -F: '/^cpu MHz/ { print $2 + 0; exit }' /proc/cpuinfo)"
loader_ms() {
  local samples=()
  for _ in $(seq 21); do
    samples+=("$(LD_DEBUG=statistics "$@" 2>&1 >/dev/null |
      awk '/total startup time in dynamic loader/ { for (i = 1; i < NF; ++i) if ($(i + 1) == "cycles") print $i; exit }')")
  done
  printf '%s\n' "${samples[@]}" | sort -n | awk -v mhz="$mhz" '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] / (mhz * 1000) }'
}
libraries() {
  LD_DEBUG=files "$@" 2>&1 >/dev/null | awk '/file=.*needed by|file=.*\[0\];  dynamically loaded/ { sub(/.*file=/, ""); sub(/ .*/, ""); print }' | sort -u
}
describe() {
  local name="$1" total="$2"
  shift 2
  local libs ld
  libs="$(libraries "$@")"
  ld="$(loader_ms "$@")"
  local has_js=no has_curl=no has_icudata=no
  grep -q '^libmozjs' <<<"$libs" && has_js=yes
  grep -q '^libcurl' <<<"$libs" && has_curl=yes
  grep -q '^libicudata' <<<"$libs" && has_icudata=yes
  printf '%s: %d shared libraries (SpiderMonkey %s, libcurl %s, ICU data %s); dynamic loader ~%s ms; ' \
    "$name" "$(grep -c . <<<"$libs")" "$has_js" "$has_curl" "$has_icudata" "$ld"
  awk -v t="$total" -v f="$true_ms" -v l="$ld" \
    'BEGIN { r = t - f - l; if (r < 0) r = 0; printf "static initialisers and the command ~%.2f ms\n", r }'
}
describe "brindle --version" "$version_ms" "$brindle" --version
describe "brindle provider list" "$list_ms" "$brindle" provider list
