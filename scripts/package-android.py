#!/usr/bin/env python3
"""Packages four Android executables the way apps take native code.

Writes into OUT (dist-android by default):
  jniLibs/<abi>/libquorvel.so   to copy into an app's src/main/jniLibs/
  quorvel.jar                   the Java library, to go with jniLibs/
  quorvel.aar                   an Android library archive holding both
  maven/                        a Maven repository with that archive, its
                                sources and its documentation, as
                                org.quorvel:quorvel:<version>

The package manager installs into an app's native library directory, the
one place an app may execute files from, only files named lib*.so from the
APK's lib/<abi>/; hence the name libquorvel.so. Every executable must pass
tests/check_elf.py --android first, and be built for its slot's machine
and word size.

The Java library is the jar that --classes-jar or, without it, the
environment's QUORVEL_CLASSES_JAR names; one without a class is refused.
The sources jar holds java/src, the documentation jar what javadoc makes
of it. The version is the one in the program's banner unless --version
gives one. A LICENSE file at the top of the tree goes into the archive
and the jars as META-INF/LICENSE, and its first line names the licence in
the POM.

The same inputs give the same bytes: every archive is written anew with
its entries in the order given and one time, that of SOURCE_DATE_EPOCH or
else of the last commit, which is also the repository's lastUpdated.

Usage: package-android.py [--out DIR] [--classes-jar JAR] [--version V]
                          x86=EXE armeabi-v7a=EXE arm64-v8a=EXE x86_64=EXE
"""
import argparse
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

from abis import ABIS, ROOT, ROWS

GROUP = "org.quorvel"
ARTIFACT = "quorvel"
LIBRARY = "libquorvel.so"
MIN_SDK = 21
# Each slot's ELF class (1: 32-bit, 2: 64-bit), machine, and how a
# message names them.
SLOTS = {row["abi"]: (row["elf_class"], row["machine"], "%d-bit %s" % (32 * row["elf_class"], row["name"]))
         for row in ROWS}

MANIFEST = """<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="%s">
    <uses-sdk android:minSdkVersion="%d" />
</manifest>
""" % (GROUP, MIN_SDK)

AAR_METADATA = "aarFormatVersion=1.0\naarMetadataVersion=1.0\n"

POM = """<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://maven.apache.org/POM/4.0.0 https://maven.apache.org/xsd/maven-4.0.0.xsd">
  <modelVersion>4.0.0</modelVersion>
  <groupId>{group}</groupId>
  <artifactId>{artifact}</artifactId>
  <version>{version}</version>
  <packaging>aar</packaging>
  <name>quorvel</name>
  <description>File listing, reading, editing and checksums for Android apps: one executable per ABI, shipped as {library}</description>
{licenses}</project>
"""

METADATA = """<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>{group}</groupId>
  <artifactId>{artifact}</artifactId>
  <versioning>
    <latest>{version}</latest>
    <release>{version}</release>
    <versions>
      <version>{version}</version>
    </versions>
    <lastUpdated>{updated}</lastUpdated>
  </versioning>
</metadata>
"""


def banner_version():
    with open(os.path.join(ROOT, "src", "main.cpp")) as f:
        match = re.search(r'"Quorvel v([0-9][0-9.]*)\(', f.read())
    if not match:
        fail("no version in the banner of src/main.cpp; give --version")
    return match.group(1)


def fail(text):
    sys.exit("package-android.py: " + text)


def source_epoch():
    """SOURCE_DATE_EPOCH, or else the time of the last commit."""
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given:
        return int(given)
    result = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    if result.returncode != 0 or not result.stdout.strip():
        fail("no commit to take the archives' time from; set SOURCE_DATE_EPOCH")
    return int(result.stdout)


def zip_bytes(entries, epoch):
    """A zip archive of ENTRIES, (name, bytes, mode) in the order given, every
    entry with the time EPOCH (in UTC, the zip format having no zone); a
    name that ends in "/" is a directory."""
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip times begin in 1980
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, stamp)
            directory = name.endswith("/")
            info.compress_type = zipfile.ZIP_STORED if directory else zipfile.ZIP_DEFLATED
            info.external_attr = ((0o040000 if directory else 0o100000) | mode) << 16 | (0x10 if directory else 0)
            info.create_system = 3
            z.writestr(info, data)
    return out.getvalue()


def jar_entries(path):
    """The entries of the jar at PATH, in its order; refuses one that holds no class."""
    if not zipfile.is_zipfile(path):
        fail("%s is not a jar" % path)
    with zipfile.ZipFile(path) as z:
        entries = [(i.filename, z.read(i), 0o755 if i.filename.endswith("/") else 0o644) for i in z.infolist()]
    if not any(name.endswith(".class") for name, _, _ in entries):
        fail("%s holds no class: the archive needs the Java library" % path)
    return entries


def tree_entries(top, suffix=""):
    """The files under TOP (those whose names end in SUFFIX), by name, as jar entries."""
    entries = []
    for directory, subdirectories, files in os.walk(top):
        subdirectories.sort()
        for name in sorted(files):
            if name.endswith(suffix):
                path = os.path.join(directory, name)
                with open(path, "rb") as f:
                    entries.append((os.path.relpath(path, top).replace(os.sep, "/"), f.read(), 0o644))
    return entries


def javadoc_entries():
    """What javadoc makes of java/src, without a timestamp."""
    with tempfile.TemporaryDirectory() as out:
        result = subprocess.run(["javadoc", "-quiet", "-notimestamp", "-Xdoclint:none", "--release", "8",
                                 "-d", out, "-sourcepath", os.path.join(ROOT, "java", "src"), GROUP],
                                stdout=subprocess.DEVNULL)
        if result.returncode != 0:
            fail("javadoc failed on java/src")
        return tree_entries(out)


def check_slot(abi, path, data):
    """Refuses an executable built for another ABI than its slot's."""
    word, machine, what = SLOTS[abi]
    if len(data) < 20 or data[:4] != b"\x7fELF":
        fail("%s for %s is not an ELF file" % (path, abi))
    got_word, got_machine = data[4], int.from_bytes(data[18:20], "little")
    if (got_word, got_machine) != (word, machine):
        got = "ELF class %d, machine %d" % (got_word, got_machine)
        for name, (w, m, text) in SLOTS.items():
            if (w, m) == (got_word, got_machine):
                got = "%s (%s's)" % (text, name)
        fail("%s for %s is %s, not %s; nothing packaged" % (path, abi, got, what))


def license_text():
    path = os.path.join(ROOT, "LICENSE")
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def write_with_checksums(path, data):
    """Writes PATH and, as a Maven repository holds them, its checksums."""
    write(path, data)
    for algorithm in ("md5", "sha1", "sha256", "sha512"):
        write(path + "." + algorithm, hashlib.new(algorithm, data).hexdigest().encode())


def main():
    parser = argparse.ArgumentParser(description="Packages the four Android executables as apps take native code.")
    parser.add_argument("--out", default=os.path.join(ROOT, "dist-android"))
    parser.add_argument("--classes-jar", default=os.environ.get("QUORVEL_CLASSES_JAR") or None,
                        help="the jar of the Java library (default: $QUORVEL_CLASSES_JAR)")
    parser.add_argument("--version", default=None, help="the version to publish (default: the banner's)")
    parser.add_argument("executables", nargs="+", metavar="ABI=EXE")
    args = parser.parse_args()

    given = {}
    for operand in args.executables:
        abi, sep, path = operand.partition("=")
        if not sep or abi not in ABIS or abi in given:
            fail("'%s' is not ABI=EXE with one of %s, each once" % (operand, ", ".join(ABIS)))
        given[abi] = path
    missing = [abi for abi in ABIS if abi not in given]
    if missing:
        fail("no executable for %s" % ", ".join(missing))
    if not args.classes_jar:
        fail("no Java library: give --classes-jar or QUORVEL_CLASSES_JAR")
    class_entries = jar_entries(args.classes_jar)
    libraries = {}
    for abi in ABIS:
        with open(given[abi], "rb") as f:
            libraries[abi] = f.read()
        check_slot(abi, given[abi], libraries[abi])
    check = [sys.executable, os.path.join(ROOT, "tests", "check_elf.py"), "--android"]
    if subprocess.run(check + [given[abi] for abi in ABIS]).returncode != 0:
        fail("an executable would not load on Android; nothing packaged")

    version = args.version or banner_version()
    epoch = source_epoch()
    license = license_text()
    if license is None:
        print("package-android.py: no LICENSE at the top of the tree: the packages name no licence", file=sys.stderr)
    meta = [("META-INF/LICENSE", license, 0o644)] if license is not None else []
    classes = zip_bytes(class_entries, epoch)
    sources = zip_bytes(meta + tree_entries(os.path.join(ROOT, "java", "src"), ".java"), epoch)
    javadoc = zip_bytes(meta + javadoc_entries(), epoch)

    for old in ("jniLibs", "maven", "quorvel.aar", "quorvel.jar"):
        path = os.path.join(args.out, old)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)

    for abi in ABIS:
        write(os.path.join(args.out, "jniLibs", abi, LIBRARY), libraries[abi], 0o755)
    write(os.path.join(args.out, "quorvel.jar"), classes)

    aar = zip_bytes([("AndroidManifest.xml", MANIFEST.encode(), 0o644),
                     ("META-INF/com/android/build/gradle/aar-metadata.properties", AAR_METADATA.encode(), 0o644)]
                    + meta
                    + [("R.txt", b"", 0o644),
                       ("classes.jar", classes, 0o644)]
                    + [("jni/%s/%s" % (abi, LIBRARY), libraries[abi], 0o755) for abi in ABIS], epoch)
    write(os.path.join(args.out, "quorvel.aar"), aar)

    licenses = ""
    if license is not None:
        name = license.decode("utf-8", "replace").strip().splitlines()[0].strip()
        licenses = ("  <licenses>\n    <license>\n      <name>%s</name>\n      <distribution>repo</distribution>\n"
                    "    </license>\n  </licenses>\n" % xml_escape(name))
    fields = dict(group=GROUP, artifact=ARTIFACT, version=version, library=LIBRARY, licenses=licenses,
                  updated=time.strftime("%Y%m%d%H%M%S", time.gmtime(epoch)))
    base = os.path.join(args.out, "maven", *GROUP.split("."), ARTIFACT)
    name = "%s-%s" % (ARTIFACT, version)
    write_with_checksums(os.path.join(base, version, name + ".aar"), aar)
    write_with_checksums(os.path.join(base, version, name + "-sources.jar"), sources)
    write_with_checksums(os.path.join(base, version, name + "-javadoc.jar"), javadoc)
    write_with_checksums(os.path.join(base, version, name + ".pom"), POM.format(**fields).encode())
    write_with_checksums(os.path.join(base, "maven-metadata.xml"), METADATA.format(**fields).encode())
    print("packaged %s:%s:%s in %s (jniLibs/, quorvel.jar, quorvel.aar, maven/)" % (GROUP, ARTIFACT, version, args.out))
    return 0


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


if __name__ == "__main__":
    sys.exit(main())
