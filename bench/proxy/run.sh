#!/usr/bin/env bash
# Whole-process proxy figures against nginx; $1 is the build folder (build-bench).
set -euo pipefail
build_dir="${1:-build-bench}"
"$build_dir/bench/proxy/run_proxy_bench" "$build_dir/bin/brindle" "${PROXY_BENCH_SECONDS:-3}"
exec "$build_dir/bench/proxy/run_proxy_limits_bench" "$build_dir/bin/brindle"
