#!/usr/bin/env bash
# Fails when a C++ source of the product or its tests differs from the project's
# .clang-format (clang-format 14, Debian 12's); `clang-format -i` on the files it names fixes it.
set -euo pipefail
top=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$top"
format=${CLANG_FORMAT:-clang-format}
mapfile -t sources < <(find app bench core delivery dist mail run settings tests text \
                            -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
"$format" --dry-run -Werror "${sources[@]}"
echo "format: ${#sources[@]} C++ files as .clang-format has them"
