#!/usr/bin/env bash
# The scanned sample pages come only from VELM_CORPUS_DIR: no test, script or
# build file works out a folder of its own (a path beside the checkout, an
# absolute path of one machine); only CI's .ci/run names the folder beside
# its checkout, as a relative path. Documents may describe it.
# Usage: sample_pages.sh SOURCE_DIR
set -euo pipefail
cd "$1"
found=$(grep -rnI --exclude-dir=.git --exclude=.git --exclude-dir='build*' --exclude-dir=node_modules \
  --exclude=README.md --exclude=CHANGELOG.md --exclude='*.md' --exclude=sample_pages.sh \
  -e 'shared/corpus' -e '/work/' . | grep -v '^\./\.ci/run:' || true)
if [ -n "$found" ]; then
  echo "the sample pages' folder is worked out here, not taken from VELM_CORPUS_DIR:" >&2
  echo "$found" >&2
  exit 1
fi
grep -q '\.\./shared/corpus' .ci/run || { echo ".ci/run does not name ../shared/corpus" >&2; exit 1; }
