#!/usr/bin/env bash
# Fails when a folder under src/ includes a header from a folder above it. The order runs from the bottom
# up; a folder may include its own headers and those of any folder below it, never one above.
set -euo pipefail

src="${1:-$(dirname "$0")/../src}"
layers=(core job dsp metrics formats pipeline review app prefs plots gui cli)

declare -A rank
for i in "${!layers[@]}"; do
    rank[${layers[$i]}]=$i
done

status=0
for dir in "$src"/*/; do
    folder=$(basename "$dir")
    if [[ -z "${rank[$folder]+set}" ]]; then
        echo "src/$folder is not in the layer order of $0"
        status=1
        continue
    fi
    while IFS=: read -r file line target; do
        if [[ -n "${rank[$target]+set}" && ${rank[$target]} -gt ${rank[$folder]} ]]; then
            echo "${file#"$src"/}:$line includes from $target, which sits above $folder"
            status=1
        fi
    done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' "$dir" |
                 sed -E 's/^([^:]+):([0-9]+):.*"([a-z_]+)\/$/\1:\2:\3/')
done
exit $status
