#!/usr/bin/env bash
# Checks every tracked C++ source against .clang-format; lists what would change and
# fails when anything would. To apply the layout instead:
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh"
cd "$here"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
