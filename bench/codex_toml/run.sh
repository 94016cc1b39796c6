#!/usr/bin/env bash
# A large Codex config.toml through the real brindle, against Python's tomllib
# reading the same file: `provider list` and a switch each way (`use`), every
# figure the wall time and the peak memory of the whole process
# (/usr/bin/time), each beside its budget of 3 times tomllib's. The file is
# 10 MB; CODEX_TOML_BENCH_MB sets another size (100 takes minutes and some GB:
# run one at a time). $1: the build folder.
set -euo pipefail
build_dir="$(cd "${1:-build-bench}" && pwd)"
brindle="$build_dir/bin/brindle"
here="$(cd "$(dirname "$0")" && pwd)"
megabytes="${CODEX_TOML_BENCH_MB:-10}"
# A run that goes on past this is stopped and the bench fails.
limit_seconds="${CODEX_TOML_BENCH_TIMEOUT:-900}"

for tool in python3 /usr/bin/time; do
  if ! command -v "$tool" >/dev/null; then
    echo "codex config bench: $tool is not installed, skipped"
    exit 0
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" BRINDLE_CONFIG_DIR="$work/home/.brindle" NO_COLOR=1
mkdir -p "$HOME/.codex"
config="$HOME/.codex/config.toml"
python3 "$here/make_config.py" "$config" "$megabytes"
cp "$config" "$work/original.toml"

# "seconds peak_MB" of one command, its output kept in $work/out.
measure() {
  if ! timeout "$limit_seconds" /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>&1; then
    echo "codex config bench: '$*' failed:" >&2
    tail -5 "$work/out" >&2
    exit 1
  fi
  awk '{ printf "%.2f %.0f", $1, $2 / 1024 }' "$work/time"
}

read -r load1 load5 load15 _ </proc/loadavg
size_mb="$(awk -v b="$(stat -c %s "$config")" 'BEGIN { printf "%.1f", b / 1e6 }')"
echo "codex config: a ${size_mb} MB config.toml; $(nproc) cores, load average $load1 $load5 $load15"

read -r py_s py_mb <<<"$(measure python3 -c 'import sys, tomllib; tomllib.load(open(sys.argv[1], "rb"))' "$config")"
echo "  tomllib reads it: ${py_s} s, ${py_mb} MB"

# The first start takes the live file in as the current provider.
read -r first_s first_mb <<<"$(measure "$brindle" -a codex provider list)"
row() {
  local what="$1" s="$2" mb="$3"
  awk -v w="$what" -v s="$s" -v m="$mb" -v ps="$py_s" -v pm="$py_mb" 'BEGIN {
    ts = s / ps; tm = m / pm
    printf "  %-34s %8.2f s %6.1fx  %7.0f MB %6.1fx  %s\n", w, s, ts, m, tm,
      (ts <= 3 && tm <= 3) ? "met (3x)" : "missed (3x)"
  }'
}
echo "  $(printf '%-34s %10s %7s  %10s %7s' '' 'time' 'tomllib' 'memory' 'tomllib')"
row "first start (provider list)" "$first_s" "$first_mb"
read -r list_s list_mb <<<"$(measure "$brindle" -a codex provider list)"
row "provider list" "$list_s" "$list_mb"
read -r away_s away_mb <<<"$(measure "$brindle" -a codex use codex-official)"
row "use codex-official (switch away)" "$away_s" "$away_mb"
read -r back_s back_mb <<<"$(measure "$brindle" -a codex use default)"
row "use default (switch back)" "$back_s" "$back_mb"

# What the switches wrote still reads, with every table of the original.
if ! python3 - "$work/original.toml" "$config" <<'PY'; then
import sys, tomllib
before = tomllib.load(open(sys.argv[1], "rb"))
after = tomllib.load(open(sys.argv[2], "rb"))
for key in ("projects", "mcp_servers", "profiles"):
    if before.get(key) != after.get(key):
        sys.exit(f"codex config bench: the switches changed [{key}]")
PY
  exit 1
fi
