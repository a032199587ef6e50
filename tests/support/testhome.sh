#!/bin/sh
# testhome.sh <root> <link>: makes <root>, the folder of the tests' private
# homes, a folder of ours that nobody else may list (anything else in its
# place is refused; others may pass through it: a journey's far users
# have their homes below a test's folder), and <link> (in the build
# folder) a link to it.
#
# <root> records <link> in its file ".link". Homes of ours whose recorded
# link is gone (their build folder was removed) are removed here, so that
# clones and build folders thrown away leave nothing behind in /tmp.
root=$1 link=$2
if [ -L "$root" ] || { [ -e "$root" ] && [ ! -d "$root" ]; }; then
  echo "testhome: $root is in the way (not a folder); remove it" >&2
  exit 1
fi
mkdir -p "$root" || exit 1
if [ ! -O "$root" ]; then
  echo "testhome: $root belongs to another user" >&2
  exit 1
fi
chmod 711 "$root" || exit 1
if [ -L "$link" ] || [ ! -e "$link" ]; then
  ln -sfn "$root" "$link"
fi
printf '%s\n' "$link" > "$root/.link" || exit 1

for other in "${root%-*}"-*; do
  [ "$other" = "$root" ] && continue
  [ -d "$other" ] && [ ! -L "$other" ] && [ -O "$other" ] || continue
  [ -f "$other/.link" ] || continue
  read -r owner < "$other/.link" || continue
  case $owner in /*) ;; *) continue ;; esac
  # Only a link that is gone, in a build folder that is gone too: a build
  # folder being made again keeps its homes.
  if [ ! -e "$owner" ] && [ ! -L "$owner" ] && [ ! -d "$(dirname "$owner")" ]; then
    rm -rf -- "$other"
  fi
done
exit 0
