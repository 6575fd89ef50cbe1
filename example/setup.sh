#!/bin/sh
# The example's setup program: shows where it runs and what it found.
echo "setup: running in $(pwd)"
echo "setup: arguments: $*"
echo "setup: files here:"
find . -type f | sort | sed 's/^/  /'
if [ -x bin/hello.sh ]; then
  echo "setup: starting the product:"
  bin/hello.sh
fi
