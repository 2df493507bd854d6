"""Rewrites a ZIP archive so that the same files give the same bytes, whoever
makes it, wherever and whenever: its entries in the order of their names,
each with the time of SOURCE_DATE_EPOCH (or, without it, the time of the
newest entry in the Debian changelog), as UTC, the permissions 755 for
programs and 644 for the rest, and no extra field (which would hold the
maker's user and group, and the files' access and change times).

    python3 reproducible_zip.py ARCHIVE.zip CHANGELOG
    python3 reproducible_zip.py --source-date-epoch CHANGELOG

On success the archive is replaced (or the second form prints the time that
the first would give the entries, in seconds since 1970) and the exit status
is 0; on failure the archive is left as it was, the reason goes to standard
error, and the exit status is not 0."""

import email.utils
import os
import sys
import tempfile
import time
import zipfile


def source_date_epoch(changelog):
    """The build's time, as the Reproducible Builds project defines it."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    with open(changelog, encoding="utf-8") as f:
        for line in f:
            # " -- Name <address>  Day, DD Mon YYYY HH:MM:SS +ZZZZ"
            if line.startswith(" -- ") and "  " in line[4:]:
                date = line[4:].split("  ", 1)[1].strip()
                return int(email.utils.parsedate_to_datetime(date).timestamp())
    raise ValueError(f"{changelog} has no entry with a date")


def main(archive, changelog):
    # ZIP times have two-second steps, from 1980 on.
    stamp = time.gmtime(max(source_date_epoch(changelog), 315532800))[:6]
    with zipfile.ZipFile(archive) as source:
        entries = sorted(source.infolist(), key=lambda entry: entry.filename)
        contents = [(entry, source.read(entry)) for entry in entries]
    directory = os.path.dirname(os.path.abspath(archive))
    fd, scratch = tempfile.mkstemp(dir=directory, suffix=".zip")
    try:
        with os.fdopen(fd, "wb") as out, zipfile.ZipFile(out, "w") as target:
            for entry, data in contents:
                info = zipfile.ZipInfo(entry.filename, date_time=stamp)
                info.create_system = 3  # Unix, whose permissions follow
                mode = 0o755 if (entry.external_attr >> 16) & 0o111 else 0o644
                if entry.is_dir():
                    info.external_attr = (0o40755 << 16) | 0x10
                else:
                    info.external_attr = (0o100000 | mode) << 16
                    info.compress_type = zipfile.ZIP_DEFLATED
                target.writestr(info, data, compresslevel=9)
        os.chmod(scratch, 0o644)
        os.replace(scratch, archive)
    except BaseException:
        os.unlink(scratch)
        raise


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    if sys.argv[1] == "--source-date-epoch":
        print(source_date_epoch(sys.argv[2]))
    else:
        main(*sys.argv[1:])
