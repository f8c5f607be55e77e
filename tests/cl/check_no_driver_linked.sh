#!/bin/sh
# usage: check_no_driver_linked.sh READELF NM LIBRARY [interposing]
# The library opens the OpenCL driver at run time: no OpenCL library among
# its needed libraries, no OpenCL symbol imported, none exported (but for
# the build in place of the OpenCL library, which exports them).
set -eu
readelf=$1
nm=$2
library=$3
interposing=${4:-}

needed=$("$readelf" -d "$library" | grep NEEDED) || { echo "no NEEDED entries read from $library"; exit 1; }
if echo "$needed" | grep -i -e opencl -e mali -e pvrocl; then
  echo "FAIL: links a driver library"
  exit 1
fi

symbols() { "$nm" -D "$@" "$library" | awk '{ print $NF }'; }
undefined=$(symbols --undefined-only)
[ -n "$undefined" ] || { echo "no undefined symbols read from $library"; exit 1; }
imported=$(echo "$undefined" | grep -E '^cl[A-Z]' || true)
if [ -n "$imported" ]; then
  echo "FAIL: imports OpenCL symbols:" $imported
  exit 1
fi
if [ "$interposing" = interposing ]; then
  pattern='COpenCL|CLUtils'
else
  pattern='^cl[A-Z]|COpenCL|CLUtils'
fi
exported=$(symbols --defined-only | grep -E "$pattern" || true)
if [ -n "$exported" ]; then
  echo "FAIL: exports binding symbols:" $exported
  exit 1
fi
echo "no driver library linked, no OpenCL symbol imported or exported"
