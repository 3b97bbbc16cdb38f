#!/usr/bin/env bash
# Kivora-Setup.msi as built: an OLE compound file whose tables install kivora.exe and the WebView2
# loader under Program Files, with a Start-menu shortcut carrying the icon and a fixed UpgradeCode.
#   installer_test.sh MSI KIVORA_EXE VERSION
set -euo pipefail
msi=$1 exe=$2 version=$3
failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
table() { msiinfo export "$msi" "$1"; }

check "OLE compound-file signature" \
  test "$(od -An -tx1 -N8 "$msi" | tr -d ' \n')" = d0cf11e0a1b11ae1
check "kivora.exe and WebView2Loader.dll in the File table" \
  bash -c "msiinfo export '$msi' File | grep -q 'kivora.exe' && msiinfo export '$msi' File | grep -q 'WebView2Loader.dll'"
check "Program Files\\Kivora is the install folder" \
  bash -c "msiinfo export '$msi' Directory | grep -P '^INSTALLFOLDER\tProgramFiles64Folder\tKivora' >/dev/null"
check "a Start-menu shortcut to kivora.exe with the icon" \
  bash -c "msiinfo export '$msi' Shortcut | grep -P '^KivoraShortcut\tProgramMenuFolder\tKivora\t' | grep -F '[INSTALLFOLDER]kivora.exe' | grep -q 'kivora.ico'"
check "the icon of the uninstall entry" \
  bash -c "msiinfo export '$msi' Property | grep -qP '^ARPPRODUCTICON\tkivora.ico'"
check "the fixed UpgradeCode" \
  bash -c "msiinfo export '$msi' Property | grep -qiP '^UpgradeCode\t\{842C447E-3A73-42E8-837F-C9A51F1A35F6\}'"
check "version $version" \
  bash -c "msiinfo export '$msi' Property | grep -qP '^ProductVersion\t$version\r?$'"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
listed=$(cd "$work" && msiextract "$msi")
# msiextract names the files below the install folder's own name.
check "msiextract lists the two files" \
  bash -c "grep -qx 'Kivora/kivora.exe' <<<'$listed' && grep -qx 'Kivora/WebView2Loader.dll' <<<'$listed'"
check "the packed kivora.exe is the one built" cmp -s "$work/Kivora/kivora.exe" "$exe"

echo "$((9 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
