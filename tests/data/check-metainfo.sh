#!/bin/bash
# The metainfo under appstreamcli's pedantic validation: it must pass, and
# every note it still gives must be explained in the metainfo's own comment
# (a line "TAG ARGUMENT:" there), so that a new note cannot slip through.
# Usage: check-metainfo.sh file <metainfo>
#        check-metainfo.sh tree <install root> <metainfo>
set -u
case ${1-} in
file) metainfo=$2; cmd=(appstreamcli validate --pedantic --no-net "$metainfo") ;;
tree) metainfo=$3; cmd=(appstreamcli validate-tree --pedantic --no-net "$2") ;;
*) echo "usage: $0 file <metainfo> | tree <root> <metainfo>" >&2; exit 2 ;;
esac

out=$("${cmd[@]}" 2>&1)
rc=$?
echo "$out"
status=0
[ $rc -eq 0 ] || { echo "FAIL: ${cmd[*]} exited $rc"; status=1; }

# "  I: io.github.vadorir.Vadorir:9: unknown-tag developer" gives the note
# "unknown-tag developer".
notes=$(sed -n 's/^ *[EWIP]: [^ ]*: \([^ ]*\)\( \([^ ]*\)\)\{0,1\}.*/\1 \3/p' <<<"$out")
# The metainfo's comments, one line each.
comments=$(sed -n '/<!--/,/-->/p' "$metainfo")
count=0
while read -r tag arg; do
  [ -n "$tag" ] || continue
  count=$((count + 1))
  if ! grep -qE "^ *(<!-- *)?${tag}( ${arg})?:" <<<"$comments"; then
    echo "FAIL: the validator's note '$tag $arg' is not explained in $metainfo"
    status=1
  fi
done <<<"$notes"
[ $status -eq 0 ] && echo "metainfo valid; $count note(s), each explained"
exit $status
