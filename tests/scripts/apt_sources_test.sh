#!/usr/bin/env bash
# The bootstrap's reading of apt sources, over fixture folders shaped like the machines it meets:
# deb822 only, one-line sources.list only, both, a deb-src entry already there in either form,
# and sources that name no bookworm mirror at all. Each row: the fixture folder, the mirror the
# deb-src entry must take ("none": the bootstrap must stop with one line on stderr), and whether
# bookworm's sources are already configured (then nothing is added).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/apt_sources.sh
source "$here/../../scripts/apt_sources.sh"
fixtures="$here/apt_fixtures"
errfile=$(mktemp)
trap 'rm -f "$errfile"' EXIT

cases=(
  # folder                         mirror                                present
  "deb822_only                     http://deb.mirror.test/debian          no"
  "list_only                       http://list.mirror.test/debian/        no"
  "list_with_options               http://options.mirror.test/debian      no"
  "list_in_sources_list_d          http://dotlist.mirror.test/debian      no"
  "both                            http://deb.mirror.test/debian          no"
  "deb822_with_notice_only_list    http://first.mirror.test/debian        no"
  "deb822_src_present              http://deb.mirror.test/debian          yes"
  "list_src_present                http://list.mirror.test/debian         yes"
  "list_src_commented              http://list.mirror.test/debian         no"
  "src_only_for_security           http://deb.mirror.test/debian          no"
  "disabled_stanzas                http://on.mirror.test/debian           no"
  "no_bookworm_mirror              none                                   no"
  "empty                           none                                   no"
)

failures=0
fail() { echo "FAIL $1: $2"; failures=$((failures + 1)); }

for row in "${cases[@]}"; do
  read -r name want_mirror want_present <<<"$row"
  dir="$fixtures/$name"
  before=$failures
  [ -d "$dir" ] || { fail "$name" "fixture folder $dir is missing"; continue; }

  got_mirror=$(apt_bookworm_mirror "$dir") || got_mirror=none
  [ "$got_mirror" = "$want_mirror" ] || fail "$name" "mirror '$got_mirror', expected '$want_mirror'"

  if apt_has_bookworm_sources "$dir"; then got_present=yes; else got_present=no; fi
  [ "$got_present" = "$want_present" ] || fail "$name" "sources present '$got_present', expected '$want_present'"

  # What the bootstrap would write, and what it says on failure.
  stanza=$(apt_deb_src_stanza "$dir" 2>"$errfile") && rc=0 || rc=$?
  err=$(cat "$errfile")
  if [ "$want_present" = yes ]; then
    [ "$rc" -eq 0 ] && [ -z "$stanza" ] || fail "$name" "an entry was offered although one exists: '$stanza'"
  elif [ "$want_mirror" = none ]; then
    [ "$rc" -ne 0 ] || fail "$name" "succeeded without a mirror"
    [ -z "$stanza" ] || fail "$name" "wrote a stanza without a mirror: '$stanza'"
    [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] && [[ "$err" == bootstrap:*"run again" ]] ||
      fail "$name" "the failure is not one line saying what to do: '$err'"
  else
    expected=$(printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main' "$want_mirror")
    [ "$rc" -eq 0 ] && [[ "$stanza" == "$expected"* ]] || fail "$name" "stanza '$stanza' (exit $rc)"
    [ -z "$err" ] || fail "$name" "printed '$err' on success"
  fi
  [ "$failures" -gt "$before" ] || echo "ok   $name"
done

# The folder apt reads by default is the machine's own; the variable moves it.
VELMORA_APT_DIR="$fixtures/deb822_only"
[ "$(apt_bookworm_mirror)" = "http://deb.mirror.test/debian" ] || fail VELMORA_APT_DIR "the variable is not honoured"

[ "$failures" -eq 0 ] && echo "apt sources: all ${#cases[@]} shapes read as expected"
[ "$failures" -eq 0 ]
