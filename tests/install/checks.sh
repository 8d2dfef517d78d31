# shellcheck shell=bash
# shellcheck disable=SC2154 # built_bundle and bundle_id are set by the sourcing test
# Checks shared by the install tests, sourced by them (bash).
#
# Settings the sourcing test takes from the build: built_bundle (the bundle assembled in the
# build tree) and bundle_id (the bundle identifier, which names the desktop entry and icon).

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The one value of KEY in the [Desktop Entry] group of FILE (nothing when it is absent).
desktop_value() {
  local file=$1 key=$2
  awk -v key="$key" '
    /^\[/ { group = $0; next }
    group == "[Desktop Entry]" && index($0, key "=") == 1 { print substr($0, length(key) + 2); n++ }
    END { exit (n > 1) }' "$file" || fail "$key appears more than once in $file"
}

# The desktop entry installed under ROOT (the directory that holds what PREFIX will hold
# once installed): valid, and starting the bundle's executable at its final path, PREFIX
# based, with no argument.
check_desktop_entry() {
  local root=$1 prefix=$2
  local entry="$root/share/applications/$bundle_id.desktop"
  [ -f "$entry" ] || fail "no desktop entry at $entry"
  local report
  report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects $entry: $report"
  [ -z "$report" ] || fail "desktop-file-validate warns about $entry: $report"

  local expected_exec="$prefix/lib/tamso-k/Tamso-K.app/Contents/MacOS/Tamso-K"
  [ "$(desktop_value "$entry" Exec)" = "$expected_exec" ] ||
    fail "Exec=$(desktop_value "$entry" Exec), expected Exec=$expected_exec"
  [ -x "$root/${expected_exec#"$prefix"/}" ] || fail "Exec names $expected_exec, which was not installed"
  [ "$(desktop_value "$entry" Icon)" = "$bundle_id" ] || fail "Icon=$(desktop_value "$entry" Icon)"
  [ "$(desktop_value "$entry" Name)" = "Tamso-K" ] || fail "Name=$(desktop_value "$entry" Name)"
  [ "$(desktop_value "$entry" 'Name[ko]')" = "탐소크" ] || fail "Name[ko]=$(desktop_value "$entry" 'Name[ko]')"
  [ -n "$(desktop_value "$entry" Comment)" ] || fail "no Comment"
  [ -n "$(desktop_value "$entry" 'Comment[ko]')" ] || fail "no Comment[ko]"
  [ "$(desktop_value "$entry" Terminal)" = false ] || fail "Terminal=$(desktop_value "$entry" Terminal)"
  [ "$(desktop_value "$entry" StartupNotify)" = false ] || fail "StartupNotify=$(desktop_value "$entry" StartupNotify)"

  local icon="$root/share/icons/hicolor/scalable/apps/$bundle_id.svg"
  [ -s "$icon" ] || fail "no icon at $icon"
  grep -q '<svg' "$icon" || fail "$icon is not an SVG image"
}

# The bundle installed under ROOT holds the build's Info.plist and studio as they are, and
# an executable.
check_bundle() {
  local root=$1
  local app="$root/lib/tamso-k/Tamso-K.app"
  [ -x "$app/Contents/MacOS/Tamso-K" ] || fail "no executable in $app"
  cmp -s "$built_bundle/Contents/Info.plist" "$app/Contents/Info.plist" || fail "Info.plist differs from the build's"
  diff -r "$built_bundle/Contents/Resources/studio" "$app/Contents/Resources/studio" >&2 ||
    fail "the studio in $app differs from the build's"
}

# The tamso-k command installed under ROOT: a script (a symbolic link would hide the bundle
# from the program) that starts the executable at its final path, PREFIX based; and its
# manual page, compressed, naming the bundle under PREFIX.
check_command() {
  local root=$1 prefix=$2
  local command="$root/bin/tamso-k"
  [ -f "$command" ] || fail "no tamso-k command at $command"
  [ ! -L "$command" ] || fail "$command is a symbolic link"
  [ -x "$command" ] || fail "$command is not executable"
  sh -n "$command" || fail "$command is not a valid shell script"
  local expected="exec '$prefix/lib/tamso-k/Tamso-K.app/Contents/MacOS/Tamso-K' \"\$@\""
  grep -qxF "$expected" "$command" || fail "$command does not run $expected: $(cat "$command")"
  local page="$root/share/man/man1/tamso-k.1.gz"
  gzip -t "$page" 2>/dev/null || fail "no compressed manual page at $page"
  zcat "$page" | grep -q '^\.TH TAMSO-K 1 ' || fail "$page is not a section 1 manual page of tamso-k"
  zcat "$page" | grep -qxF ".I $prefix/lib/tamso-k/Tamso-K.app" ||
    fail "$page does not name the bundle under $prefix: $(zcat "$page" | grep -A1 '^\.SH FILES')"
}

# The software centres' metadata installed under ROOT: valid, without a single remark from the
# pedantic check, and naming the desktop entry.
check_metainfo() {
  local root=$1
  local file="$root/share/metainfo/$bundle_id.metainfo.xml"
  [ -f "$file" ] || fail "no metadata at $file"
  local report
  report=$(appstreamcli validate --pedantic --no-net --no-color "$file" 2>&1) ||
    fail "appstreamcli validate --pedantic rejects $file: $report"
  ! grep -qE '^[EWIP]: ' <<<"$report" || fail "appstreamcli validate --pedantic remarks on $file: $report"
  grep -qF "<id>$bundle_id</id>" "$file" || fail "$file does not have the id $bundle_id"
  grep -qF "<launchable type=\"desktop-id\">$bundle_id.desktop</launchable>" "$file" ||
    fail "$file does not name $bundle_id.desktop"
}

# Every path a prefix holds once installed, relative to it and sorted: the bundle as the
# build assembled it, the command and its manual page, the desktop entry, the icon, the
# metadata, the copyright file, the change log and the directories that hold them.
expected_tree() {
  local app=lib/tamso-k/Tamso-K.app
  {
    printf '%s\n' lib lib/tamso-k "$app" "$app/Contents" "$app/Contents/Info.plist" \
      "$app/Contents/MacOS" "$app/Contents/MacOS/Tamso-K" "$app/Contents/Resources" \
      bin bin/tamso-k share/man share/man/man1 share/man/man1/tamso-k.1.gz \
      share/doc share/doc/tamso-k share/doc/tamso-k/changelog.gz share/doc/tamso-k/copyright \
      share/metainfo "share/metainfo/$bundle_id.metainfo.xml" \
      share share/applications "share/applications/$bundle_id.desktop" \
      share/icons share/icons/hicolor share/icons/hicolor/scalable \
      share/icons/hicolor/scalable/apps "share/icons/hicolor/scalable/apps/$bundle_id.svg"
    (cd "$built_bundle/Contents/Resources" && find studio) | sed "s|^|$app/Contents/Resources/|"
  } | LC_ALL=C sort
}
