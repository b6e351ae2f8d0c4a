#!/usr/bin/env bash
# The machine's own office still converts for its other users: its `soffice --headless
# --convert-to pdf`, run as nobody and as the account of the tool's office servers, each with a
# home of its own in the temporary folder. scripts/test.sh runs it last: an office of the tests
# that left the machine's shared state unreadable to others (LibreOffice's shared extension
# cache, which the first office to start makes) has every other user's office abort at its start.
# As root, who alone can become those users. Usage: office-for-others.sh [DOCUMENT]
set -euo pipefail
document=${1:-$(dirname "$0")/../examples/harbour-survey.rtf}
[[ $(id -u) == 0 ]] || { echo "office-for-others: only root can run the office as other users" >&2; exit 1; }

status=0
for user in nobody kestrovane-office; do
  if ! getent passwd "$user" >/dev/null; then
    echo "office-for-others: no account $user (scripts/install-deps.sh makes kestrovane-office)" >&2
    status=1
    continue
  fi
  home=$(mktemp -d /tmp/office-for-others-XXXXXX)
  cp "$document" "$home/"
  input=$home/$(basename "$document")
  chown -R "$user:$(id -g "$user")" "$home"
  # In the home: soffice returns to its caller's folder, which the user may not enter.
  if said=$(cd "$home" && timeout 300 setpriv --reuid "$user" --regid "$(id -g "$user")" --clear-groups \
              env -i PATH=/usr/bin:/bin HOME="$home" soffice --headless --convert-to pdf --outdir "$home" "$input" 2>&1) &&
     pdfinfo "${input%.*}.pdf" >/dev/null 2>&1; then
    echo "office-for-others: the machine's office converts as $user"
  else
    echo "office-for-others: the machine's office does not convert as $user: $(tail -n 3 <<<"$said" | tr '\n' ' ')" >&2
    cache=$(readlink -f /usr/lib/libreoffice/share/uno_packages/cache || true)
    [[ -z $cache ]] || ls -ld "$cache" "$cache"/* >&2 || true
    status=1
  fi
  rm -rf "$home"
done
exit "$status"
