#!/usr/bin/env python3
"""Packages four Android executables the way apps take native code.

Writes into OUT (dist-android by default):
  jniLibs/<abi>/libquorvel.so   to copy into an app's src/main/jniLibs/
  quorvel.aar                   an Android library archive holding them
  maven/                        a Maven repository with that archive, as
                                org.quorvel:quorvel:<version>

The package manager installs into an app's native library directory, the
one place an app may execute files from, only files named lib*.so from the
APK's lib/<abi>/; hence the name libquorvel.so. Every executable must pass
tests/check_elf.py --android first.

The archive's classes.jar is the jar that --classes-jar or, without it, the
environment's QUORVEL_CLASSES_JAR names; with neither, an empty jar. The
version is the one in the program's banner unless --version gives one.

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
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ABIS = ("x86", "armeabi-v7a", "arm64-v8a", "x86_64")
GROUP = "org.quorvel"
ARTIFACT = "quorvel"
LIBRARY = "libquorvel.so"
MIN_SDK = 21
# Zip entries carry this time, so that the same inputs give the same bytes.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)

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
</project>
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
        sys.exit("package-android.py: no version in the banner of src/main.cpp; give --version")
    return match.group(1)


def zip_bytes(entries):
    """A zip archive of ENTRIES, (name, bytes, mode) in the order given."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o100000 | mode) << 16
            info.create_system = 3
            z.writestr(info, data)
    return out.getvalue()


def empty_jar():
    return zip_bytes([("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\nCreated-By: quorvel\r\n\r\n", 0o644)])


def classes_jar(path):
    if not path:
        return empty_jar()
    if not zipfile.is_zipfile(path):
        sys.exit("package-android.py: %s is not a jar" % path)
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
                        help="the jar of Java classes for the archive (default: $QUORVEL_CLASSES_JAR, else an empty jar)")
    parser.add_argument("--version", default=None, help="the version to publish (default: the banner's)")
    parser.add_argument("executables", nargs="+", metavar="ABI=EXE")
    args = parser.parse_args()

    given = {}
    for operand in args.executables:
        abi, sep, path = operand.partition("=")
        if not sep or abi not in ABIS or abi in given:
            sys.exit("package-android.py: '%s' is not ABI=EXE with one of %s, each once" % (operand, ", ".join(ABIS)))
        given[abi] = path
    missing = [abi for abi in ABIS if abi not in given]
    if missing:
        sys.exit("package-android.py: no executable for %s" % ", ".join(missing))
    check = [sys.executable, os.path.join(ROOT, "tests", "check_elf.py"), "--android"]
    if subprocess.run(check + [given[abi] for abi in ABIS]).returncode != 0:
        sys.exit("package-android.py: an executable would not load on Android; nothing packaged")

    version = args.version or banner_version()
    libraries = {}
    for abi in ABIS:
        with open(given[abi], "rb") as f:
            libraries[abi] = f.read()

    for old in ("jniLibs", "maven", "quorvel.aar"):
        path = os.path.join(args.out, old)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)

    for abi in ABIS:
        write(os.path.join(args.out, "jniLibs", abi, LIBRARY), libraries[abi], 0o755)

    aar = zip_bytes([("AndroidManifest.xml", MANIFEST.encode(), 0o644),
                     ("META-INF/com/android/build/gradle/aar-metadata.properties", AAR_METADATA.encode(), 0o644),
                     ("R.txt", b"", 0o644),
                     ("classes.jar", classes_jar(args.classes_jar), 0o644)]
                    + [("jni/%s/%s" % (abi, LIBRARY), libraries[abi], 0o755) for abi in ABIS])
    write(os.path.join(args.out, "quorvel.aar"), aar)

    fields = dict(group=GROUP, artifact=ARTIFACT, version=version, library=LIBRARY)
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or time.time())
    fields["updated"] = time.strftime("%Y%m%d%H%M%S", time.gmtime(epoch))
    base = os.path.join(args.out, "maven", *GROUP.split("."), ARTIFACT)
    name = "%s-%s" % (ARTIFACT, version)
    write_with_checksums(os.path.join(base, version, name + ".aar"), aar)
    write_with_checksums(os.path.join(base, version, name + ".pom"), POM.format(**fields).encode())
    write_with_checksums(os.path.join(base, "maven-metadata.xml"), METADATA.format(**fields).encode())
    print("packaged %s:%s:%s in %s (jniLibs/, quorvel.aar, maven/)" % (GROUP, ARTIFACT, version, args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
