#!/usr/bin/env bash
# Sets up and builds Dovimar with what the tests need, then runs every test.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh --tests
ctest --test-dir build --output-on-failure --timeout 900
