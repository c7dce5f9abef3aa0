#!/usr/bin/env bash
# Page tests: ui/ served on 127.0.0.1 with the window's security policy and
# driven in Debian's chromium through playwright-core (no browser download).
# Screenshots of the main states land in build/telas-pagina.
set -euo pipefail
cd "$(dirname "$0")/../../tests/pagina"
command -v chromium >/dev/null || { echo "chromium (Debian package) is missing" >&2; exit 1; }
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
export PELLOMAR_TELAS=${PELLOMAR_TELAS:-$(cd ../.. && pwd)/build/telas-pagina}
node --test --test-concurrency=1 --test-reporter=spec ./*.test.js
