#!/bin/sh
# Writes this folder's location into the text files of the SDK that name it (pkg-config files,
# qmake files, Qt's target_qt.conf). Run it once after unpacking, and again after moving it.
here=$(cd "$(dirname "$0")" && pwd)
old=$(cat "$here/.location")
[ "$old" = "$here" ] && { echo "Windows SDK ready at $here"; exit 0; }
grep -rIlF -- "$old" "$here/qt6" "$here/deps" | while read -r f; do
    sed -i "s#$old#$here#g" "$f"
done
printf '%s\n' "$here" > "$here/.location"
echo "Windows SDK ready at $here"
