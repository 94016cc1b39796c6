#!/usr/bin/env bash
# The YAML alias bomb as a user meets it: a 452-byte ~/.hermes/config.yaml that
# stands for 10^8 values, read by `brindle -a hermes mcp list` in a fresh home.
# Target: refused in under 1 s with at most 64 MB of memory. $1: the build folder.
set -euo pipefail
build_dir="$(cd "${1:-build-bench}" && pwd)"
brindle="$build_dir/bin/brindle"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.hermes" "$home/.config/brindle"
{
  printf 'a: &a ["lol","lol","lol","lol","lol","lol","lol","lol","lol","lol"]\n'
  prev=a
  for l in b c d e f g h; do
    printf '%s: &%s [*%s,*%s,*%s,*%s,*%s,*%s,*%s,*%s,*%s,*%s]\n' "$l" "$l" $prev $prev $prev $prev $prev $prev $prev $prev $prev $prev
    prev=$l
  done
} > "$home/.hermes/config.yaml"
size=$(wc -c < "$home/.hermes/config.yaml")
out="$(mktemp)"
# `mcp list` reads the file in the start-up import; `provider import-live` reports it.
for cmd in "mcp list" "provider import-live"; do
  set +e
  HOME="$home" BRINDLE_CONFIG_DIR="$home/.config/brindle" /usr/bin/time -f '%e %M' -o "$out.time" \
    "$brindle" -a hermes $cmd > "$out" 2>&1
  rc=$?
  set -e
  read -r seconds kib < <(tail -n 1 "$out.time")
  echo "yaml alias bomb ($size bytes, 10^8 values), brindle -a hermes $cmd: exit $rc, ${seconds} s, max RSS $((kib / 1024)) MB (targets: < 1 s, <= 64 MB)"
  grep -m1 'config.yaml' "$out" | cut -c1-240 || true
done
rm -f "$out" "$out.time"
