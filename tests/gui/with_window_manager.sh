#!/bin/sh
# Runs a command on the X display of $DISPLAY with openbox managing its windows,
# so the window cases meet frames and a focus policy as on a desktop. Exits 77
# (the test entry's "skipped") when openbox is not installed.
if ! command -v openbox >/dev/null 2>&1; then
    echo "openbox is not installed: the window-manager cases are skipped"
    exit 77
fi
ready=$(mktemp -d)
# openbox runs the startup command once it manages the screen.
openbox --sm-disable --startup "touch $ready/up" >/dev/null 2>&1 &
wm=$!
tries=0
while [ ! -e "$ready/up" ] && [ $tries -lt 100 ]; do
    sleep 0.05
    tries=$((tries + 1))
done
if [ ! -e "$ready/up" ]; then
    echo "openbox did not start"
    kill $wm 2>/dev/null
    rm -rf "$ready"
    exit 1
fi
"$@"
status=$?
kill $wm 2>/dev/null
wait $wm 2>/dev/null
rm -rf "$ready"
exit $status
