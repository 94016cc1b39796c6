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
floor="$build_dir/bench/startup/startup_floor"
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

# One command line run $runs times after a warm-up: "median min cpu" in
# milliseconds (wall-clock median and fastest run, mean processor time in user
# and kernel mode). On a busy machine the fastest run and the processor time
# say more about the program than the median, which includes waiting for a core.
measure() {
  local csv="$work/result.csv"
  hyperfine -N --style none --warmup 10 --runs "$runs" --export-csv "$csv" "$@" >/dev/null 2>&1
  awk -F, 'NR == 2 { printf "%.2f %.2f %.2f", $4 * 1000, $7 * 1000, ($5 + $6) * 1000 }' "$csv"
}

read -r true_ms true_min true_cpu <<<"$(measure /bin/true)"
read -r floor_ms floor_min floor_cpu <<<"$(measure "$floor")"
read -r version_ms version_min version_cpu <<<"$(measure "$brindle --version")"
read -r list_ms list_min list_cpu <<<"$(measure "$brindle provider list")"

verdict() { if awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; then echo met; else echo missed; fi; }
times_true() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / b }'; }
limit="$(awk -v b="$true_ms" 'BEGIN { printf "%.2f", 3 * b }')"
limit_min="$(awk -v b="$true_min" 'BEGIN { printf "%.2f", 3 * b }')"
limit_cpu="$(awk -v b="$true_cpu" 'BEGIN { printf "%.2f", 3 * b }')"
# On a busy machine a run this short is mostly waiting for a core, and any one
# figure of /bin/true can come out high; the ratio is met only when the median,
# the fastest runs and the processor time all hold it.
version_verdict=missed
if [ "$(verdict "$version_ms" "$limit")" = met ] && [ "$(verdict "$version_min" "$limit_min")" = met ] &&
  [ "$(verdict "$version_cpu" "$limit_cpu")" = met ]; then
  version_verdict=met
fi
printf '%-38s %9s %9s %9s   %s\n' "(ms, $runs runs each)" median fastest cpu target
printf '%-38s %9s %9s %9s\n' "/bin/true" "$true_ms" "$true_min" "$true_cpu"
printf '%-38s %9s %9s %9s   %s of /bin/true (the floor of any C++ program)\n' "empty C++ program" "$floor_ms" \
  "$floor_min" "$floor_cpu" "$(times_true "$floor_ms" "$true_ms")"
printf '%-38s %9s %9s %9s   within 3x of /bin/true: %s (median %s, fastest %s, cpu %s)\n' \
  "brindle --version" "$version_ms" "$version_min" "$version_cpu" "$version_verdict" \
  "$(times_true "$version_ms" "$true_ms")" "$(times_true "$version_min" "$true_min")" \
  "$(times_true "$version_cpu" "$true_cpu")"
printf '%-38s %9s %9s %9s   under 50 ms: %s\n' "brindle provider list (50 providers)" "$list_ms" "$list_min" \
  "$list_cpu" "$(verdict "$list_ms" 49.999)"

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
  printf '%s: %d shared libraries (SpiderMonkey %s, libcurl %s, ICU data %s); dynamic loader before main ~%s ms; ' \
    "$name" "$(grep -c . <<<"$libs")" "$has_js" "$has_curl" "$has_icudata" "$ld"
  awk -v t="$total" -v f="$true_min" -v l="$ld" \
    'BEGIN { r = t - f - l; if (r < 0) r = 0; printf "the rest beyond /bin/true (mapping the libraries, static initialisers, lazy binding, the command) ~%.2f ms\n", r }'
}
# Taken from the fastest runs, the ones least disturbed by other work.
describe "brindle --version" "$version_min" "$brindle" --version
describe "brindle provider list" "$list_min" "$brindle" provider list
