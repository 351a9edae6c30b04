#!/usr/bin/env bash
# Builds the tests of the threaded parts (settings writer, highlighting, reading and checking open
# files, process watching, the instance channel) with ThreadSanitizer in build-tsan and runs them.
# Arguments go to ctest. Not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
tests=(
  config_writer_test settings_file_test model_startup_test
  code_syntax_highlighter_test code_highlight_state_test code_text_editor_test code_completion_test
  code_ide_view_test code_editor_repaint_test document_file_test disk_changes_test
  process_capture_test process_group_test process_run_to_completion_test platform_layer_test
  project_servers_test
  instance_channel_test second_instance_test
)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVANI_SANITIZE=thread "${launcher[@]}"
cmake --build build-tsan --target "${tests[@]}"
cd build-tsan
ctest -R "^($(IFS='|'; echo "${tests[*]}"))\\." --output-on-failure -j "$(nproc)" "$@"
