#!/usr/bin/env bash
# The page's own figures in headless chromium (skipped without node, chromium
# or puppeteer-core from scripts/install-deps).
set -euo pipefail
build_dir="${1:-build-bench}"
npm_dir="${PAVO_WEBVIEW_NPM_DIR:-$HOME/.cache/pavo-webview/npm}"
if ! command -v node >/dev/null || ! command -v chromium >/dev/null || [ ! -d "$npm_dir/node_modules/puppeteer-core" ]; then
  echo "webview page bench: skipped (node, chromium or puppeteer-core missing)"
  exit 0
fi
PAVO_ASSET_DIR="$build_dir/bin/pavo_ui/web_markdown_assets" PAVO_WEBVIEW_NPM_DIR="$npm_dir" \
  node "$(dirname "$0")/page_bench.mjs"
