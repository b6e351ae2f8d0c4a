#!/usr/bin/env bash
# Checks an installed prefix's shared libraries: each exports only names that the installed
# headers declare (a class, a function or an enumeration of namespace kestrovane or
# kestrovane::office, with its type information and virtual tables), and says how many
# functions each exports.
set -euo pipefail
prefix="$1"
headers="$prefix/include/kestrovane"
status=0
for library in "$prefix"/lib/libkestrovane*.so; do
  symbols=$(nm -DC --defined-only "$library" | cut -d' ' -f3- | sort -u)
  # What the headers must name: the first name inside the namespace, without the kind of
  # symbol, the arguments and the ABI tag.
  while IFS= read -r symbol; do
    name=$(sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for) //; s/\(.*//; s/\[abi:[^]]*\]//g' <<<"$symbol")
    if [[ $name != kestrovane::* ]]; then
      echo "$(basename "$library") exports $symbol, outside the namespace" >&2; status=1; continue
    fi
    name=${name#kestrovane::}
    name=${name#office::}
    name=${name%%::*}
    name=${name%%<*}
    if ! grep -rqw -- "$name" "$headers"; then
      echo "$(basename "$library") exports $symbol, which no installed header declares" >&2; status=1
    fi
  done <<<"$symbols"
  functions=$(grep -cvE '^(typeinfo|vtable|VTT|guard variable)' <<<"$symbols" || true)
  echo "$(basename "$library"): $functions functions"
done
exit $status
