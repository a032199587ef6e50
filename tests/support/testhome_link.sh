#!/bin/sh
# testhome_link.sh <store> <link>: makes <link> a symbolic link of ours to
# <store>, the folder of the tests' private homes. An older link to it is
# kept; a link elsewhere is replaced; anything else in its place is refused.
store=$1 link=$2
mkdir -p "$store" || exit 1
if [ -L "$link" ] && [ -O "$link" ] && [ "$(readlink "$link")" = "$store" ]; then
  exit 0
fi
if [ -L "$link" ]; then
  rm -f "$link" || exit 1
elif [ -e "$link" ]; then
  echo "testhome_link: $link is in the way (not a link); remove it" >&2
  exit 1
fi
ln -s "$store" "$link" && [ -L "$link" ] && [ "$(readlink "$link")" = "$store" ]
