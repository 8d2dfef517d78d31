#!/usr/bin/env bash
# The Windows installer, its uninstaller, the portable zip and their signatures, checked under
# Wine. Each case that runs Wine copies a clean prefix (made once by the prefix case) into a
# folder of its own, with a Wine server of its own, so that cases run side by side and no
# case sees another's install.
#
#   windows_installer_test.sh CASE
#
# CASE is prefix, install, upgrade or signatures; everything else comes from the environment
# (packaging/windows/CMakeLists.txt sets it): WINE64, WINESERVER, TEMPLATE_PREFIX, INSTALLER,
# STAGE (the install folder as shipped), ZIP, CERTIFICATE (the CA the signatures verify
# against), OSSLSIGNCODE, OPENSSL, BUNDLE_IDENTIFIER, VERSION, PUBLISHER, HOLD_ARGUMENTS (what
# keeps a started Tamso-K.exe running until its standard input ends) and FILE_HOLDER (the
# stand-in, which holds a file open as the server holds a studio file).
#
# What Wine shows and a real Windows may not: the refusal to delete a running executable and
# the leave to rename it are Wine's emulation of Windows' rules; Settings' list of programs,
# the Start menu's look and SmartScreen exist only on Windows.
set -eEuo pipefail
# A step that fails without a message of its own still says which it was.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND ended with $?" >&2' ERR

case_name=${1:?usage: windows_installer_test.sh prefix|install|upgrade|signatures}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

readonly menu_name="탐소크"
readonly key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$BUNDLE_IDENTIFIER"

# Wine for the prefix in $WINEPREFIX, quiet, with no display, no Mono or Gecko installer and
# no menu entries written to the home folder (as cmake/mingw-w64.cmake runs it).
wine() {
  env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d" \
    LC_ALL=C.UTF-8 "$WINE64" "$@"
}
# Every program of the prefix has ended: the uninstaller runs on from a copy of itself after
# the one started has returned, and the registry is written out once the server ends.
wine_settled() { "$WINESERVER" -w; }

# A private copy of the clean prefix, and where its user's folders are on this side.
private_prefix() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/tamsok-windows-installer.XXXXXX")
  trap 'WINEPREFIX="$work/prefix" "$WINESERVER" -k 2>/dev/null || true; rm -rf "$work"' EXIT
  cp -a "$TEMPLATE_PREFIX" "$work/prefix"
  export WINEPREFIX="$work/prefix"
  local folders
  folders=$(wine cmd /c 'echo %LOCALAPPDATA%&echo %APPDATA%' | tr -d '\r')
  local_app_data=$(wine winepath -u "$(sed -n 1p <<<"$folders")" | tr -d '\r')
  app_data=$(wine winepath -u "$(sed -n 2p <<<"$folders")" | tr -d '\r')
  { [ -d "$local_app_data" ] && [ -d "$app_data" ]; } || fail "no user folders in the prefix: $folders"
  install_dir="$local_app_data/Programs/Tamso-K"
  shortcut="$app_data/Microsoft/Windows/Start Menu/Programs/$menu_name.lnk"
}

install_silently() {
  wine "$INSTALLER" /S >"$work/install.log" 2>&1 || fail "the installer ended with $?: $(cat "$work/install.log")"
  wine_settled
}

# The uninstall key's values as name=value lines, read from an export (UTF-16), since reg
# query writes through the console's code page, which has no Korean.
uninstall_values() {
  rm -f "$work/key.reg"
  wine reg export "$key" "$(wine winepath -w "$work/key.reg" | tr -d '\r')" /y >/dev/null 2>&1 || return 1
  iconv -f UTF-16 -t UTF-8 "$work/key.reg" | tr -d '\r' | sed -n 's/^"\([^"]*\)"=/\1=/p'
}
value_of() { sed -n "s/^$1=//p" "$work/values"; }

# The install folder holds the shipped folder, the uninstaller and nothing else; the options
# given are diff's, for the studio.
check_installed_files() {
  [ -d "$install_dir" ] || fail "nothing installed in $install_dir: $(cat "$work/install.log")"
  cmp -s "$install_dir/Tamso-K.exe" "$STAGE/Tamso-K.exe" || fail "the installed Tamso-K.exe is not the shipped one"
  diff -r "$@" "$install_dir/studio" "$STAGE/studio" >"$work/studio.diff" ||
    fail "the installed studio differs from the shipped one: $(cat "$work/studio.diff")"
  [ -f "$install_dir/Uninstall Tamso-K.exe" ] || fail "no uninstaller in $install_dir"
  local listed
  listed=$(cd "$install_dir" && find . -maxdepth 1 -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
  [ "$listed" = "./Tamso-K.exe ./Uninstall Tamso-K.exe ./studio " ] || fail "$install_dir holds: $listed"
}

check_registration() {
  uninstall_values >"$work/values" || fail "no key $key"
  local windows_dir
  windows_dir=$(wine winepath -w "$install_dir" | tr -d '\r')
  local escaped=${windows_dir//\\/\\\\}
  local expected
  while IFS='|' read -r name value; do
    expected=$(value_of "$name")
    [ "$expected" = "$value" ] || fail "$name is [$expected], not [$value]"
  done <<EOF
DisplayName|"$menu_name"
DisplayVersion|"$VERSION"
Publisher|"$PUBLISHER"
DisplayIcon|"$escaped\\\\Tamso-K.exe,0"
InstallLocation|"$escaped"
UninstallString|"\\"$escaped\\\\Uninstall Tamso-K.exe\\""
QuietUninstallString|"\\"$escaped\\\\Uninstall Tamso-K.exe\\" /S"
NoModify|dword:00000001
NoRepair|dword:00000001
EOF
  # Every file's bytes, in KiB, as the installer added them up at the end.
  local bytes
  bytes=$(find "$install_dir" -type f -printf '%s\n' | awk '{ total += $1 } END { print total }')
  expected=$(printf 'dword:%08x' $((bytes / 1024)))
  [ "$(value_of EstimatedSize)" = "$expected" ] ||
    fail "EstimatedSize is $(value_of EstimatedSize), not $expected ($bytes bytes)"

  [ -f "$shortcut" ] || fail "no Start-menu entry $shortcut"
  # The link names the installed executable (UTF-16 in a link's string data).
  strings -el "$shortcut" | grep -qF "$windows_dir\\Tamso-K.exe" ||
    fail "the Start-menu entry does not start $windows_dir\\Tamso-K.exe"
}

# The quiet uninstall as the registry says (check_registration has checked its form: the
# quoted uninstaller, then /S), and nothing left after it.
uninstall_quietly() {
  local uninstaller
  uninstaller=$(value_of QuietUninstallString | sed 's/^"\\"\(.*\)\\" \/S"$/\1/; s/\\\\/\\/g')
  wine "$uninstaller" /S >"$work/uninstall.log" 2>&1 ||
    fail "the uninstaller ended with $?: $(cat "$work/uninstall.log")"
  wine_settled
  [ ! -e "$install_dir" ] || fail "left behind: $(find "$install_dir")"
  [ ! -e "$shortcut" ] || fail "the Start-menu entry is left behind"
  ! uninstall_values >/dev/null || fail "the key $key is left behind"
}

case "$case_name" in
  prefix)
    # Made once per build tree; a prefix is complete when its server has ended.
    [ -f "$TEMPLATE_PREFIX/.complete" ] && exit 0
    rm -rf "$TEMPLATE_PREFIX"
    mkdir -p "$TEMPLATE_PREFIX"
    export WINEPREFIX="$TEMPLATE_PREFIX"
    wine wineboot -i >/dev/null 2>&1 || fail "wineboot cannot make $TEMPLATE_PREFIX"
    wine_settled
    touch "$TEMPLATE_PREFIX/.complete"
    ;;

  install)
    private_prefix
    install_silently
    check_installed_files
    check_registration
    "$OSSLSIGNCODE" verify -CAfile "$CERTIFICATE" -in "$install_dir/Uninstall Tamso-K.exe" >"$work/verify.log" 2>&1 ||
      fail "the uninstaller's signature does not verify: $(cat "$work/verify.log")"
    # An install over an install, with a file the user added to the folder.
    echo mine >"$install_dir/notes.txt"
    install_silently
    [ -f "$install_dir/notes.txt" ] || fail "the second install removed a file of the user's"
    rm "$install_dir/notes.txt"
    check_installed_files
    uninstall_quietly
    ;;

  upgrade)
    private_prefix
    install_silently
    # An older copy: its executable differs from the shipped one, one of its studio files too,
    # and it has one the new version does not. The executable is the stand-in, which runs
    # until its standard input ends: busy as a running server's is, without listening on the
    # studio's port or waiting for its idle end.
    cp "$FILE_HOLDER" "$install_dir/Tamso-K.exe"
    printf 'older copy' >>"$install_dir/Tamso-K.exe"
    cp "$install_dir/Tamso-K.exe" "$work/old.exe"
    echo '<p>older</p>' >"$install_dir/studio/index.html"
    echo gone >"$install_dir/studio/obsolete.html"
    mkfifo "$work/hold"
    # shellcheck disable=SC2086 # HOLD_ARGUMENTS is a list of words.
    wine "$install_dir/Tamso-K.exe" $HOLD_ARGUMENTS <"$work/hold" >"$work/old.out" 2>&1 &
    old=$!
    exec 7>"$work/hold"
    # Busy once Wine has mapped the executable into a process, as Windows maps an image.
    old_exe=$(realpath "$install_dir/Tamso-K.exe")
    mapped() { grep -qsF " $old_exe" /proc/[0-9]*/maps; }
    for _ in $(seq 300); do
      mapped && break
      kill -0 "$old" 2>/dev/null || fail "the old copy ended: $(cat "$work/old.out")"
      sleep 0.1
    done
    mapped || fail "the old copy never ran: $(cat "$work/old.out")"
    # And it has a studio file open, shared for deleting.
    mkfifo "$work/hold-file"
    wine "$FILE_HOLDER" --until-input-ends "$(wine winepath -w "$install_dir/studio/index.html" | tr -d '\r')" \
      <"$work/hold-file" >"$work/holder.out" 2>&1 &
    holder=$!
    exec 8>"$work/hold-file"
    for _ in $(seq 300); do
      grep -q '^held' "$work/holder.out" && break
      kill -0 "$holder" 2>/dev/null || fail "the studio file's holder ended: $(cat "$work/holder.out")"
      sleep 0.1
    done
    grep -q '^held' "$work/holder.out" || fail "the studio file was never held: $(cat "$work/holder.out")"

    wine "$INSTALLER" /S >"$work/install.log" 2>&1 || fail "the upgrade ended with $?: $(cat "$work/install.log")"
    kill -0 "$old" 2>/dev/null || fail "the old copy ended during the upgrade"
    cmp -s "$install_dir/Tamso-K.exe.old" "$work/old.exe" || fail "the running copy was not kept as Tamso-K.exe.old"
    rm -f "$work/old.exe"
    mv "$install_dir/Tamso-K.exe.old" "$work/old.exe"
    # Where deleting a file takes its name only once it is closed (Wine, Windows before 10's
    # 1903 update), the held file is still there under the name it was set aside by.
    check_installed_files -x index.html.replaced
    mv "$work/old.exe" "$install_dir/Tamso-K.exe.old"

    # Once the old server has ended, the new studio is whole, and the next install deletes the
    # old executable.
    exec 7>&- 8>&-
    wait "$old" || fail "the old copy ended with $?: $(cat "$work/old.out")"
    wait "$holder" || fail "the studio file's holder ended with $?: $(cat "$work/holder.out")"
    wine_settled
    diff -r "$install_dir/studio" "$STAGE/studio" >"$work/studio.diff" ||
      fail "the studio is not the new one once the old server has closed its files: $(cat "$work/studio.diff")"
    install_silently
    check_installed_files
    # And so does the uninstaller, when another copy is left from an upgrade.
    echo leftover >"$install_dir/Tamso-K.exe.old"
    uninstall_values >"$work/values" || fail "no key $key"
    uninstall_quietly
    ;;

  signatures)
    work=$(mktemp -d "${TMPDIR:-/tmp}/tamsok-windows-signatures.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    unzip -q "$ZIP" -d "$work/zip"
    diff -r "$work/zip/Tamso-K" "$STAGE" >"$work/zip.diff" || fail "the zip's Tamso-K differs: $(cat "$work/zip.diff")"
    [ "$(ls "$work/zip")" = Tamso-K ] || fail "the zip holds more than Tamso-K: $(ls "$work/zip")"
    # A certificate of another signer, which must not vouch for them.
    "$OPENSSL" req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Someone else" -keyout "$work/other.key" \
      -out "$work/other.crt" >/dev/null 2>&1
    for signed in "$STAGE/Tamso-K.exe" "$INSTALLER" "$work/zip/Tamso-K/Tamso-K.exe"; do
      "$OSSLSIGNCODE" verify -CAfile "$CERTIFICATE" -in "$signed" >"$work/verify.log" 2>&1 ||
        fail "$signed does not verify: $(cat "$work/verify.log")"
      ! "$OSSLSIGNCODE" verify -CAfile "$work/other.crt" -in "$signed" >"$work/verify.log" 2>&1 ||
        fail "$signed verifies against another signer's certificate"
    done
    ;;

  *) fail "no case $case_name" ;;
esac
echo "windows installer: $case_name passed"
