#!/bin/sh
# Runs a command with a private D-Bus session and an unlocked gnome-keyring, so the real credential store can be
# exercised on a machine without a desktop session:
#   dbus-run-session -- tests/support/with-keyring.sh build/tests/test_keychaincredentialstore
export HOME=$(mktemp -d)
eval "$(printf 'keyring-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
"$@"
rc=$?
kill "$GNOME_KEYRING_PID" 2>/dev/null
rm -rf "$HOME"
exit $rc
