#!/usr/bin/env bash
# The texts check passes on the tree as it is, and fails on a planted Cyrillic literal (also one
# beside the providers' marker words), on a catalogue row without its English text and on a row
# whose English text is Russian.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
check="$here/scripts/check_texts.py"
python3 "$check" --root "$here" >/dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fresh() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"
  cp -r "$here/src" "$here/cli" "$scratch/tree/"
}
expect_fault() {  # what, the fault text the check must print
  if out="$(python3 "$check" --root "$scratch/tree")"; then
    echo "FAIL: $1 passed the check"
    exit 1
  fi
  if ! grep -qF -- "$2" <<<"$out"; then
    echo "FAIL: $1: the check did not say '$2':"
    echo "$out"
    exit 1
  fi
  echo "ok: $1"
}

fresh
printf '%s\n' '// Привет in a comment is fine' 'const char* kPlanted = "Привет";' >"$scratch/tree/src/app/planted.cpp"
expect_fault "a planted literal" 'src/app/planted.cpp:2: Cyrillic literal outside the texts catalogue: "Привет"'

fresh
printf '%s\n' 'auto kPlanted = L"Выход";' >>"$scratch/tree/src/ui/root.cpp"
expect_fault "a planted wide literal" "src/ui/root.cpp"

fresh
printf '%s\n' 'const char* kRefusal = "ключ не подходит";' >>"$scratch/tree/src/keys/key_list.cpp"
expect_fault "a sentence beside the providers' marker words" "src/keys/key_list.cpp"

fresh
sed -i 's/{TextId::ReadyStatus, "ReadyStatus", "Ready to connect."/{TextId::ReadyStatus, "ReadyStatus", ""/' "$scratch/tree/src/base/texts.cpp"
expect_fault "a row without English" "ReadyStatus has no English text"

fresh
sed -i 's/{TextId::ReadyStatus, "ReadyStatus", "Ready to connect."/{TextId::ReadyStatus, "ReadyStatus", "Готов."/' "$scratch/tree/src/base/texts.cpp"
expect_fault "a row whose English is Russian" "the English text of ReadyStatus holds Cyrillic"
