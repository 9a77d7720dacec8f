#!/usr/bin/env python3
"""tm index --watch against a profile that another process writes as Outlook does.

Measures the watch's targets on this machine:
  idle    CPU time of the watching tm over 60 s while nothing changes;
  burst   1,000 mails arriving in one burst: how many updates run;
  latency single mails written 0-3 s apart: seconds from the write until `tm search` finds it
          (median and max), and Outlook's writes refused meanwhile (no busy wait).

usage: watch_targets.py TM [--count N] [--writes N] [--wal N] [--dir DIR]
The profile is generated anew (tm sample-profile) in DIR (default $TM_BENCH_DATA/watch, else
/work/bench-data/watch) and indexed once before the watch starts.
"""

import argparse
import os
import random
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import threading
import time


class Outlook:
    """Adds mails the way Outlook does: data file first, then the catalogue row, in a process
    of its own, without waiting for locks (a refused write is counted and retried)."""

    def __init__(self, profile):
        self.data = os.path.join(profile, "Data")
        self.db = sqlite3.connect(os.path.join(self.data, "Outlook.sqlite"), timeout=0, isolation_level=None)
        cols = [r[1] for r in self.db.execute("PRAGMA table_info(Mail)")]
        self.cols = cols
        # Templates outside the deleted-items folder, which a search leaves out.
        rows = self.db.execute(
            "SELECT Mail.* FROM Mail LEFT JOIN Folders ON Folders.Record_RecordID = Mail.Record_FolderID"
            " WHERE IFNULL(Folders.Folder_SpecialFolderType, 0) != 9 ORDER BY Mail.Record_RecordID LIMIT 200")
        self.templates = [r for r in rows if os.path.exists(os.path.join(self.data, r[cols.index("PathToDataFile")]))]
        self.next_id = self.db.execute("SELECT MAX(Record_RecordID) FROM Mail").fetchone()[0] + 1
        self.refused = 0
        os.makedirs(os.path.join(self.data, "Messages", "9T", "new"), exist_ok=True)

    def add(self, count):
        """Writes `count` mails in one transaction; returns their unique words."""
        rows, words = [], []
        for _ in range(count):
            t = list(random.choice(self.templates))
            mail_id = self.next_id
            self.next_id += 1
            rel = "Messages/9T/new/%d.olk15Message" % mail_id
            shutil.copyfile(os.path.join(self.data, t[self.cols.index("PathToDataFile")]), os.path.join(self.data, rel))
            word = "zqwatch%d" % mail_id
            t[self.cols.index("Record_RecordID")] = mail_id
            t[self.cols.index("PathToDataFile")] = rel
            t[self.cols.index("Record_ModDate")] = int(time.time())
            t[self.cols.index("Message_NormalizedSubject")] = "arrived " + word
            rows.append(t)
            words.append(word)
        marks = ",".join("?" * len(self.cols))
        while True:
            try:
                self.db.execute("BEGIN IMMEDIATE")
                self.db.executemany("INSERT INTO Mail VALUES (%s)" % marks, rows)
                self.db.execute("COMMIT")
                return words
            except sqlite3.OperationalError:
                self.refused += 1
                try:
                    self.db.execute("ROLLBACK")
                except sqlite3.OperationalError:
                    pass
                time.sleep(0.05)


class Watch:
    """tm index --watch with its finished lines time-stamped."""

    def __init__(self, tm, profile, index):
        self.proc = subprocess.Popen([tm, "--profile", profile, "--index", index, "index", "--watch"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cv:
                self.lines.append((time.monotonic(), line.strip()))
                self.cv.notify_all()

    def wait_lines(self, n, timeout):
        with self.cv:
            self.cv.wait_for(lambda: len(self.lines) >= n, timeout)
            return len(self.lines)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(60)


def found(tm, profile, index, word):
    # --quoted: a template may be a meeting invite, which a plain search leaves out.
    r = subprocess.run([tm, "--profile", profile, "--index", index, "search", "--quoted", "--limit", "1", word],
                       capture_output=True, text=True)
    return word in r.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tm")
    ap.add_argument("--count", type=int, default=20000)
    ap.add_argument("--writes", type=int, default=50)
    ap.add_argument("--wal", type=int, help="a catalogue in WAL mode, as Outlook keeps it (see tm sample-profile)")
    ap.add_argument("--dir", default=os.path.join(os.environ.get("TM_BENCH_DATA", "/work/bench-data"), "watch"))
    a = ap.parse_args()
    profile, index = os.path.join(a.dir, "profile"), os.path.join(a.dir, "index")
    shutil.rmtree(a.dir, ignore_errors=True)
    os.makedirs(a.dir)
    wal = ["--wal", str(a.wal)] if a.wal is not None else []
    subprocess.run([a.tm, "sample-profile", "--out", profile, "--count", str(a.count)] + wal, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([a.tm, "--profile", profile, "--index", index, "index"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    outlook = Outlook(profile)
    watch = Watch(a.tm, profile, index)
    if watch.wait_lines(1, 600) < 1:
        sys.exit("the watch's first update did not finish")
    print("mails: %d, catalogue in %s mode" % (a.count, "WAL" if a.wal is not None else "rollback-journal"))

    time.sleep(2)
    before = watch.cpu_seconds()
    time.sleep(60)
    print("idle: %.0f ms CPU over 60 s" % ((watch.cpu_seconds() - before) * 1000))

    lines = len(watch.lines)
    start = time.monotonic()
    for _ in range(100):
        outlook.add(10)
    print("burst: 1,000 mails written in %.1f s in 100 transactions" % (time.monotonic() - start))
    time.sleep(15)
    print("burst: %d updates" % (len(watch.lines) - lines))

    latencies, pending = [], []

    def poll():
        still = []
        for written, w in pending:
            if found(a.tm, profile, index, w):
                latencies.append(time.monotonic() - written)
            elif time.monotonic() - written > 60:
                latencies.append(float("inf"))
            else:
                still.append((written, w))
        pending[:] = still

    for _ in range(a.writes):
        pending.append((time.monotonic(), outlook.add(1)[0]))
        due = time.monotonic() + random.uniform(0, 3)
        while time.monotonic() < due:
            poll()
            time.sleep(0.1)
    while pending:
        poll()
        time.sleep(0.1)
    print("latency: %d writes, median %.2f s, max %.2f s" % (len(latencies), statistics.median(latencies), max(latencies)))
    print("refused writes of Outlook: %d" % outlook.refused)
    print("exit status after SIGTERM: %d" % watch.stop())


if __name__ == "__main__":
    main()
