#!/usr/bin/env bash
# The fuzz targets for about a minute in all, on the corpus kept in fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/fuzz-longo.sh 30
