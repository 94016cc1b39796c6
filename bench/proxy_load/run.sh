#!/usr/bin/env bash
# The proxy's load and memory figures; $1 is the build folder (build-bench).
set -euo pipefail
build_dir="${1:-build-bench}"
exec "$build_dir/bench/proxy_load/run_proxy_load_bench" "$build_dir/bin/brindle"
