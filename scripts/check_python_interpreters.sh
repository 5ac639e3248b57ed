#!/usr/bin/env bash
# Every script of the tree that imports numpy or scipy names Debian's interpreter, which
# has them as packages: another python3 first on PATH (a user's own build) often has not.
#
#   bash scripts/check_python_interpreters.sh [SOURCE_DIR]
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
bad=()
while IFS= read -r -d '' f; do
  grep -q -E '^[[:space:]]*(import|from)[[:space:]]+(numpy|scipy)' "$f" || continue
  [ "$(head -1 "$f")" = '#!/usr/bin/python3' ] || bad+=("${f#"$root"/}")
done < <(find "$root" \( -name '.git' -o -name 'build*' \) -prune -o -name '*.py' -type f -print0)
if ((${#bad[@]})); then
  printf 'needs #!/usr/bin/python3: %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "every numpy or scipy script names /usr/bin/python3"
