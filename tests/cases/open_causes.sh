#!/bin/sh
# Makes, in the folder DIR, the files of open_causes.tsv: each path fails to
# open in its own way. Usage: open_causes.sh DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
cd "$1"
chmod 755 .
cp "$here/page.velm" page.velm
printf 'P1\n8 1\n10100101\n' > page.pbm
chmod 644 page.velm page.pbm
mkdir -p folder.velm
ln -sfn loop.velm loop.velm
# Readable for all, but in a folder that only its owner may enter: a look
# at the file after the open failed finds nothing.
mkdir -p locked
cp page.velm locked/page.velm
chmod 644 locked/page.velm
chmod 700 locked
cp page.velm unreadable.velm
chmod 000 unreadable.velm
# Anyone may make files here, but this one may not be written over.
mkdir -p open
chmod 777 open
cp page.velm open/kept.velm
chmod 444 open/kept.velm
