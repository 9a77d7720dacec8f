#!/bin/bash
# Plays Outlook writing its catalogue while `tm index --rebuild` runs: every half second a
# `BEGIN IMMEDIATE; INSERT …; COMMIT` with no busy wait (the sqlite3 shell's default), counting
# the writes SQLite refuses. Writes into the profile's Mail_Categories table, so use a profile of
# your own (e.g. one written by `tm sample-profile`).
#   outlook_writes.sh TM PROFILE INDEX
set -u
tm=$1 profile=$2 index=$3
db="$profile/Data/Outlook.sqlite"
"$tm" --profile "$profile" --index "$index" index --rebuild >/dev/null 2>&1 &
pid=$!
tried=0 refused=0
while kill -0 "$pid" 2>/dev/null; do
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || break
  tried=$((tried + 1))
  sqlite3 "$db" "BEGIN IMMEDIATE; INSERT INTO Mail_Categories VALUES (1, 1); COMMIT;" >/dev/null 2>&1 ||
    refused=$((refused + 1))
done
wait "$pid"
sqlite3 "$db" "DELETE FROM Mail_Categories WHERE Record_RecordID = 1 AND Category_RecordID = 1" 2>/dev/null
echo "writes tried $tried, refused $refused"
