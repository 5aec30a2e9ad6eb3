# Reads the machine's apt sources to find where bookworm's source packages come from.
# Sourced by bootstrap.sh and by its test; reads ${VELMORA_APT_DIR:-/etc/apt} so the test can
# point it at fixture folders. Both source formats count: deb822 stanzas in
# sources.list.d/*.sources and one-line entries in sources.list and sources.list.d/*.list.

# Prints one line "TYPE URI SUITE" for every type, URI and suite of every enabled entry, deb822
# files first, in the order apt reads them.
apt_source_entries() {
  local dir=${1:-${VELMORA_APT_DIR:-/etc/apt}} f
  for f in "$dir"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Stanzas are separated by blank lines; a line starting with blanks continues the field
    # above it; field names are case-insensitive; "Enabled: no" switches a stanza off.
    awk '
      function flush(   nt, nu, ns, t, u, s, ty, ur, su) {
        if (enabled != "no") {
          nt = split(f["types"], ty, /[ \t]+/); nu = split(f["uris"], ur, /[ \t]+/)
          ns = split(f["suites"], su, /[ \t]+/)
          for (t = 1; t <= nt; t++) for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++)
            if (ty[t] != "" && ur[u] != "" && su[s] != "") print ty[t], ur[u], su[s]
        }
        delete f; enabled = ""; key = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      /^[ \t]/ { if (key != "") f[key] = f[key] " " $0; next }
      {
        i = index($0, ":"); if (i == 0) next
        key = tolower(substr($0, 1, i - 1)); v = substr($0, i + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", v)
        f[key] = v
        if (key == "enabled") enabled = tolower(v)
      }
      END { flush() }' "$f"
  done
  for f in "$dir"/sources.list "$dir"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # "deb [options] URI SUITE COMPONENT..."; options may hold blanks inside the brackets.
    # A cdrom: URI holds blanks of its own and apt-get source cannot use it: skipped.
    awk '
      { sub(/#.*/, "") }
      $1 == "deb" || $1 == "deb-src" {
        i = 2
        if (substr($i, 1, 1) == "[") { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if (i + 1 <= NF && $i !~ /^cdrom:/) print $1, $i, $(i + 1)
      }' "$f"
  done
}

# Prints the URI of the first entry giving bookworm's binary packages; fails when there is none.
apt_bookworm_mirror() {
  apt_source_entries "$@" | awk '$1 == "deb" && $3 == "bookworm" { print $2; found = 1; exit }
                                 END { exit found ? 0 : 1 }'
}

# Succeeds when an entry already gives bookworm's source packages.
apt_has_bookworm_sources() {
  apt_source_entries "$@" | awk '$1 == "deb-src" && $3 == "bookworm" { found = 1; exit }
                                 END { exit found ? 0 : 1 }'
}

# Prints the deb822 stanza bootstrap.sh adds so that `apt-get source` works, or nothing when an
# entry for bookworm's sources exists already. Fails with one line on stderr when the sources
# name no bookworm mirror to take the sources from.
apt_deb_src_stanza() {
  local dir=${1:-${VELMORA_APT_DIR:-/etc/apt}} mirror
  apt_has_bookworm_sources "$dir" && return 0
  if ! mirror=$(apt_bookworm_mirror "$dir"); then
    echo "bootstrap: no 'deb' entry for bookworm in $dir/sources.list or $dir/sources.list.d/, so there is no mirror to take source packages from; add the machine's Debian 12 mirror to its apt sources and run again" >&2
    return 1
  fi
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$mirror"
}
