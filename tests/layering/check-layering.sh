#!/bin/bash
# Builds each layering case and checks its outcome:
#   check-layering.sh CMAKE BUILD_DIR builds|TARGET|HEADER refused|TARGET|HEADER ...
# "builds": the target compiles. "refused": it does not, and the compiler says
# that it cannot find HEADER.
set -u
cmake=$1 build=$2
shift 2
failed=0
for check in "$@"; do
  IFS='|' read -r want target header <<<"$check"
  out=$("$cmake" --build "$build" --target "$target" 2>&1)
  status=$?
  case $want in
    builds)
      if [[ $status -ne 0 ]]; then
        echo "FAIL: $target should build (it includes its own $header):"
        echo "$out" | tail -n 20
        failed=1
      else
        echo "ok: $target includes $header"
      fi
      ;;
    refused)
      if [[ $status -eq 0 ]]; then
        echo "FAIL: $target reaches $header, which its library must not see"
        failed=1
      elif ! grep -qF "$header: No such file or directory" <<<"$out"; then
        echo "FAIL: $target did not build, but not for want of $header:"
        echo "$out" | tail -n 20
        failed=1
      else
        echo "ok: $target cannot include $header"
      fi
      ;;
  esac
done
exit "$failed"
