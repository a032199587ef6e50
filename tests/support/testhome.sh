#!/bin/sh
# testhome.sh <root> <link>: makes <root>, the folder of the tests' private
# homes, a folder of ours that nobody else may list (anything else in its
# place is refused; others may pass through it: a journey's far users
# have their homes below a test's folder), and <link> (in the build
# folder) a link to it.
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
exit 0
