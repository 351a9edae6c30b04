#!/usr/bin/env bash
# Sets up, builds and runs every test through CTest; then builds them again with AddressSanitizer
# and UndefinedBehaviorSanitizer in build-asan and runs them there. Arguments go to both ctest
# runs. Fails when either run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
plain=0
(cd build && ctest --output-on-failure -j "$(nproc)" "$@") || plain=$?

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVANI_SANITIZE=address,undefined
cmake --build build-asan
sanitized=0
(cd build-asan && ctest --output-on-failure -j "$(nproc)" "$@") || sanitized=$?

if [ "$plain" -ne 0 ] || [ "$sanitized" -ne 0 ]; then
  echo "Tests failed: build ${plain}, build-asan ${sanitized} (ctest exit status)." >&2
  exit 1
fi
