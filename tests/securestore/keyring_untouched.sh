#!/bin/sh
# Runs a test program beside a keyring that holds items of the store's service, as a developer's
# own keyring would, and fails unless the program left every one of them as it was. Meant to run
# inside with_keyring.sh: a test that reached the session's keyring would change or remove them.
set -eu

users="a tessaryn.probe tessaryn.device_id tessaryn.device_token"
for user in $users; do
  printf %s "kept-$user" | secret-tool store --label="$user.tessaryn" \
    xdg:schema com.tessaryn.desktop.Credential service tessaryn user "$user"
done

status=0
"$@" || status=$?

for user in $users; do
  value=$(secret-tool lookup service tessaryn user "$user" || true)
  if [ "$value" != "kept-$user" ]; then
    echo "the test program changed the keyring item of $user (now: '$value')" >&2
    status=1
  fi
done
items=$(secret-tool search --all service tessaryn 2>&1 | grep -c '^label = ' || true)
if [ "$items" -ne 4 ]; then
  echo "the test program left $items items of the service in the keyring instead of 4" >&2
  status=1
fi
exit "$status"
