#!/bin/bash
# Fails when a Qt test's cases are not exactly the ones given, so that a case
# added to the test but not to its CTest entries cannot go unrun.
#   check-functions.sh TEST_BINARY CASE...
set -u
exe=$1
shift
have=$("$exe" -functions | sed 's/()$//' | sort)
want=$(printf '%s\n' "$@" | sort)
if [[ $have != "$want" ]]; then
  echo "the test's cases and the CTest entries differ:"
  diff <(echo "$want") <(echo "$have")
  exit 1
fi
