#!/usr/bin/env bash
# The folders of app/ stand on one another in one order, from the floor up: a source of a folder
# includes headers of its own folder and of the folders below it, never of a folder above. A folder
# of app/ that the order does not name fails the check too, so that a new folder is given its place.
#   app_folders_one_way.sh APP-FOLDER
set -euo pipefail
app="${1:?the app folder to check}"

# From the floor up.
floors=(Design Devices Library App)

status=0
order="$(IFS=,; echo "${floors[*]}" | sed 's/,/, /g')"

for dir in "$app"/*/; do
  folder="$(basename "$dir")"
  known=0
  for floor in "${floors[@]}"; do [[ "$floor" == "$folder" ]] && known=1; done
  if [[ $known -eq 0 ]]; then
    echo "app/$folder has no place in the order of app's folders ($order): add it to $(basename "$0")."
    status=1
  fi
done

for ((level = 0; level < ${#floors[@]}; level++)); do
  folder="${floors[level]}"
  [[ -d "$app/$folder" ]] || continue
  for ((above = level + 1; above < ${#floors[@]}; above++)); do
    higher="${floors[above]}"
    while IFS= read -r hit; do
      [[ -n "$hit" ]] || continue
      file="${hit%%:*}"
      rest="${hit#*:}"
      line="${rest%%:*}"
      echo "app/$folder/${file#"$app/$folder/"}:$line includes a header of $higher/, a folder above $folder/ (the order from the floor up: $order)."
      status=1
    done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<](\.\./)*$higher/" "$app/$folder" \
               --include='*.hpp' --include='*.h' --include='*.cpp' || true)
  done
done

if [[ $status -eq 0 ]]; then
  echo "app's folders include one way ($order)."
fi
exit "$status"
