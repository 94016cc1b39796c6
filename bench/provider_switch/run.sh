#!/usr/bin/env bash
# 1,000 kills of provider switches of the real brindle, each switch killed (SIGKILL injected by
# strace) at a random write, rename, unlink or fsync, for every tool; after
# each kill and after the next command the tools' files are read as the tools
# read them. Target: mixed pairs 0 (no key beside another provider's address),
# torn files 0. $1: the build folder; BRINDLE_SWITCH_KILLS changes the count.
set -euo pipefail
build_dir="$(cd "${1:-build-bench}" && pwd)"
tests="$build_dir/console/tests/provider_switch/brindle_provider_switch_tests"
if ! command -v strace >/dev/null; then
  echo "provider switch kills: strace is not installed, skipped"
  exit 0
fi
set +e
out="$(BRINDLE_SWITCH_KILLS="${BRINDLE_SWITCH_KILLS:-1000}" "$tests" \
  --gtest_filter='SwitchKilled.RandomSeriesOfKillsNeverPairsAKeyWithAnotherAddress' 2>/dev/null)"
status=$?
set -e
grep -E "provider switches killed|Failure|mixed:|unreadable:" <<<"$out" | head -40 || true
exit $status
