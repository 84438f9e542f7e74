#!/bin/sh
# Runs PROGRAM with the rest of the arguments for help2man, which takes the
# SYNOPSIS from a first line "Usage: ..."; our programs start their help with
# "usage: ...", as their error lines do.
#   usage_heading.sh PROGRAM ARGUMENTS...
program="$1"
shift
"$program" "$@" | sed '1s/^usage:/Usage:/'
