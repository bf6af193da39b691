#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what the committed .clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
    echo "SKIP: clang-format not found; scripts/install-deps.sh installs it"
    exit 77
fi
# The committed .clang-format is read by clang-format 14 (Debian 12's); another version formats
# some lines otherwise, so its verdict would be about the tool, not the code.
version=$(clang-format --version | sed -n 's/.*clang-format version \([0-9]*\).*/\1/p')
if [ "$version" != 14 ]; then
    echo "SKIP: the sources are formatted with clang-format 14, this is version ${version:-unknown}; scripts/install-deps.sh installs 14 on Debian 12"
    exit 77
fi
if ! git rev-parse --git-dir >/dev/null 2>&1; then
    echo "SKIP: not a git checkout; the tracked sources are unknown"
    exit 77
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
