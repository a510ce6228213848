#!/usr/bin/env bash
# Prints which folders of app/ and engine/ include which, from their `#include "…"` lines. Fails
# when a file includes a folder above its own that is not in the list of known upward includes
# below, or reaches the engine other than through its bridge. `--graph` prints the graph only.
set -euo pipefail
cd "$(dirname "$0")/.."

# Folders from the bottom up; folders on one line sit side by side and must not include each other.
layers='
app/support
app/logview
app/results
app/document
app/compare app/k8s app/capture
app/shell
app
engine/util
engine/format engine/watch
engine/file
engine/search engine/k8s engine/diff
engine/view
engine/bridge
'

# Upward includes that stay, as "including-file included-file": the two sides call each other by
# design, and the reason is given in a comment at each include.
known_upward='
app/document/document_window_controller.cpp app/shell/app_controller.h
app/document/document_window_controller_find.cpp app/shell/app_controller.h
app/document/document_window_controller_toolbar.cpp app/shell/app_controller.h
app/document/document_window_controller_results.cpp app/shell/app_controller.h
app/results/search_results_view.cpp app/shell/app_controller.h
app/results/search_results_view.cpp app/document/document_window_controller.h
app/capture/capture_mode.cpp app/shell/app_controller.h
'

rank_of() {
    awk -v folder="$1" 'NF { rank++; for (i = 1; i <= NF; i++) if ($i == folder) print rank }' <<<"$layers"
}

declare -A rank
for folder in $(tr -s ' \n' '\n\n' <<<"$layers"); do
    rank[$folder]=$(rank_of "$folder")
done

edges=$(grep -rHo --include='*.h' --include='*.cpp' '^#include "\(app\|engine\|mcp\)/[^"]*"' app engine mcp |
    sed -E 's|^([^:]*):#include "([^"]*)"$|\1 \2|')

status=0
declare -A count
while read -r file header; do
    from=$(dirname "$file")
    to=$(dirname "$header")
    [[ $from == "$to" ]] && continue
    count["$from -> $to"]=$((${count["$from -> $to"]:-0} + 1))
    [[ ${1:-} == --graph ]] && continue
    if [[ ${from%%/*} != "${to%%/*}" ]]; then
        # The application and the server reach the engine through its bridge only.
        if [[ ${from%%/*} == engine || $to != engine/bridge ]]; then
            echo "include across programs: $file includes $header" >&2
            status=1
        fi
    elif [[ -z ${rank[$from]:-} || -z ${rank[$to]:-} ]]; then
        echo "unknown folder in: $file includes $header" >&2
        status=1
    elif (( ${rank[$to]} >= ${rank[$from]} )) && ! grep -qx "$file $header" <<<"$known_upward"; then
        echo "upward include: $file includes $header" >&2
        status=1
    fi
done <<<"$edges"

for edge in "${!count[@]}"; do
    echo "$edge (${count[$edge]})"
done | sort
exit $status
