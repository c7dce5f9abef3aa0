#!/usr/bin/env bash
# The fault suite's fuzz targets: safe paths and salvar_site's normalisation.
# Usage: tests/falhas/fuzz.sh [seconds per target, default 600]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash scripts/fuzz-longo.sh "${1:-600}" caminho_seguro site
