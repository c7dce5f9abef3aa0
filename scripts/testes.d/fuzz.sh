#!/usr/bin/env bash
# The JSON readers' and the version parser's fuzz targets for 30 s each; the
# fault suite runs the other two.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/fuzz-longo.sh 30 json versao
