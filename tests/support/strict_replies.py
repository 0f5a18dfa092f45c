#!/usr/bin/env python3
# Reads replies of morel-host --raw --print0 (each ended by a NUL byte) and checks that
# every one is valid GBK for a strict decoder and a well-formed XML document for a strict
# parser (expat).
#
#   strict_replies.py [--names DB] FILE ...
#
# --names DB: the SQLite database the replies of the files after it were answered from.
# Every stock element carrying a code (sc) and a name (sn) must then show the database's
# name with each byte a reply cannot hold written as '?', and every security whose name
# holds such bytes must be shown at least once.
#
# Prints one line per fault and a summary; exit 0 when there is none, 1 otherwise.
import itertools
import sqlite3
import sys
import xml.parsers.expat


def reply_text(raw):
    # What the library writes for a stored text: '?' for a control character XML
    # forbids, and for a byte that does not start a character the strict decoder maps
    # (the byte after it is read again).
    out, i = [], 0
    while i < len(raw):
        c = raw[i]
        if c < 0x80:
            out.append("?" if c < 0x20 and c not in (9, 10, 13) else chr(c))
            i += 1
            continue
        if i + 1 < len(raw):
            try:
                out.append(raw[i:i + 2].decode("gbk"))
                i += 2
                continue
            except UnicodeDecodeError:
                pass
        out.append("?")
        i += 1
    return "".join(out)


def normalised(value):
    # An XML parser reads tab, line feed and carriage return in an attribute as blanks.
    return value.replace("\t", " ").replace("\n", " ").replace("\r", " ")


USAGE = "usage: strict_replies.py [--names DB] FILE ...   (strict_replies.py --help)"


def usage_error(why):
    sys.stderr.write("strict_replies.py: %s\n%s\n" % (why, USAGE))
    return 2


def main(argv):
    names, files, faults, count = None, [], [], 0
    args = argv[1:]
    if args and args[0] in ("-h", "--help"):
        with open(__file__, encoding="utf-8") as f:  # the comment at the top of this file
            print("\n".join(l[2:] for l in itertools.takewhile(lambda l: l.startswith("#"), f.read().splitlines()[1:])))
        return 0
    expected = {}  # per file: code -> shown name, or None
    while args:
        a = args.pop(0)
        if a == "--names":
            if not args:
                return usage_error("--names needs a database")
            db = sqlite3.connect(args.pop(0))
            names = {code: raw for code, raw in
                     db.execute("select vc_report_code, cast(vc_stock_name as blob) from tstockinfo")}
            db.close()
        elif a.startswith("-"):
            return usage_error("unknown option " + a)
        else:
            files.append(a)
            expected[a] = names
    if not files:
        return usage_error("no reply file given")
    seen = set()
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        replies = data.split(b"\0")
        if replies and replies[-1] == b"":
            replies.pop()
        for n, reply in enumerate(replies, 1):
            count += 1
            where = "%s: reply %d" % (path, n)
            try:
                text = reply.decode("gbk")
            except UnicodeDecodeError as e:
                faults.append("%s: not GBK at byte %d: %r" % (where, e.start, reply[max(0, e.start - 40):e.start + 8]))
                continue
            stocks = []
            parser = xml.parsers.expat.ParserCreate()

            def start(tag, attrs):
                if "sc" in attrs and "sn" in attrs:
                    stocks.append((attrs["sc"], attrs["sn"]))

            parser.StartElementHandler = start
            try:
                parser.Parse(text, True)
            except xml.parsers.expat.ExpatError as e:
                faults.append("%s: not well-formed XML (%s): %r" % (where, e, text[:200]))
                continue
            db_names = expected[path]
            if db_names is None:
                continue
            for code, shown in stocks:
                if code not in db_names:
                    continue
                seen.add(code)
                want = normalised(reply_text(db_names[code]))
                if shown != want:
                    faults.append("%s: name of %s is %r, expected %r" % (where, code, shown[:80], want[:80]))
    if names is not None:
        for code, raw in sorted(names.items()):
            hostile = any(c < 0x20 or c in (0x3C, 0x26, 0x22, 0x3E) for c in raw)
            try:
                raw.decode("gbk")
            except UnicodeDecodeError:
                hostile = True
            if hostile and code not in seen:
                faults.append("the name of %s (with bytes a reply cannot hold) is in no reply" % code)
    for f in faults:
        print(f)
    print("%d replies, %d faults" % (count, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
