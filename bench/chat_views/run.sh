#!/usr/bin/env bash
# Both conversation views at length (chat_views_bench.cpp says what is measured):
# the web view and the widget view, a 1 MB and a 5 MB answer, one run each.
# CHAT_VIEWS_BENCH="web" or "widget" and CHAT_VIEWS_SIZES="1" narrow it.
set -euo pipefail
build_dir="$(cd "${1:-build-bench}" && pwd)"
"$build_dir/bench/chat_views/chat_views_bench" "$build_dir" "${CHAT_VIEWS_BENCH:-web,widget}" "${CHAT_VIEWS_SIZES:-1,5}"
