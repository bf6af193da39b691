#!/bin/sh
# The demo's installed program: says where it runs and what it was given, then ends.
echo "hello.sh: installed program ran in $(pwd) with: $*"
