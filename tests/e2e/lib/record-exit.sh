#!/bin/sh
# record-exit.sh FILE COMMAND [ARG...]: runs COMMAND, then writes its exit status into FILE.
file=$1
shift
"$@"
status=$?
echo "$status" > "$file.partial" && mv "$file.partial" "$file"
exit "$status"
