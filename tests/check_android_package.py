#!/usr/bin/env python3
"""Checks what scripts/package-android.py wrote: the jniLibs tree, the
Java library, the Android library archive and the Maven repository, their
layout and names, that they hold the same four libquorvel.so, each built
for its slot's machine and passing the ELF check for Android, the same
Java library (holding classes), its sources and documentation, and the
licence where the tree has one. With --executables DIR, each executable
must also be the bytes of DIR/<abi>/quorvel; with --banner EXE, the
version published must be the one EXE's banner shows; with --classes-jar
JAR, the Java library must hold exactly that jar's entries.

Usage: check_android_package.py [--executables DIR] [--banner EXE] [--classes-jar JAR] OUT
Prints each fault and exits 1 when there is any.
"""
import argparse
import hashlib
import io
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from abis import ABIS, SLOTS  # noqa: E402 (found through the path above)
CHECK = os.path.join(ROOT, "tests", "check_elf.py")
LICENSE = os.path.join(ROOT, "LICENSE")
ANDROID = "{http://schemas.android.com/apk/res/android}"
POM = "{http://maven.apache.org/POM/4.0.0}"
AAR_ENTRIES = {"AndroidManifest.xml", "classes.jar", "R.txt",
               "META-INF/com/android/build/gradle/aar-metadata.properties"} | {
               "jni/%s/libquorvel.so" % abi for abi in ABIS}

faults = []


def fault(text):
    faults.append(text)
    print("FAULT: " + text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def jar_contents(data):
    """A jar's entries, name to bytes, in order."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return [(i.filename, z.read(i)) for i in z.infolist()]


def elf_check(paths):
    result = subprocess.run([sys.executable, CHECK, "--android"] + paths)
    if result.returncode != 0:
        fault("an executable in the package fails the ELF check")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executables")
    parser.add_argument("--banner")
    parser.add_argument("--classes-jar")
    parser.add_argument("out")
    args = parser.parse_args()
    out = args.out

    version = None
    if args.banner:
        banner = subprocess.run([args.banner], stdout=subprocess.PIPE, text=True).stdout
        match = re.fullmatch(r"Quorvel v([0-9.]+)\(Bin\)\n", banner)
        if not match:
            fault("%s shows the banner %r" % (args.banner, banner))
        else:
            version = match.group(1)

    # The jniLibs tree: exactly the four ABIs, each with libquorvel.so alone.
    jni = os.path.join(out, "jniLibs")
    libraries = {}
    if sorted(os.listdir(jni)) != sorted(ABIS):
        fault("jniLibs/ holds %s" % sorted(os.listdir(jni)))
    for abi in ABIS:
        path = os.path.join(jni, abi, "libquorvel.so")
        if not os.path.isfile(path) or os.listdir(os.path.join(jni, abi)) != ["libquorvel.so"]:
            fault("jniLibs/%s does not hold libquorvel.so alone" % abi)
            continue
        if not os.access(path, os.X_OK):
            fault("jniLibs/%s/libquorvel.so is not executable" % abi)
        libraries[abi] = read(path)
        if (libraries[abi][4], int.from_bytes(libraries[abi][18:20], "little")) != SLOTS[abi]:
            fault("jniLibs/%s/libquorvel.so is not built for %s" % (abi, abi))
        if args.executables and libraries[abi] != read(os.path.join(args.executables, abi, "quorvel")):
            fault("jniLibs/%s/libquorvel.so is not %s/%s/quorvel" % (abi, args.executables, abi))
    elf_check([os.path.join(jni, abi, "libquorvel.so") for abi in libraries])

    # The archive: its entries, its manifest, its jar, its libraries.
    aar_path = os.path.join(out, "quorvel.aar")
    with zipfile.ZipFile(aar_path) as aar:
        names = set(aar.namelist())
        expected = AAR_ENTRIES | ({"META-INF/LICENSE"} if os.path.isfile(LICENSE) else set())
        if names != expected:
            fault("quorvel.aar: missing %s, extra %s" % (sorted(expected - names), sorted(names - expected)))
        if os.path.isfile(LICENSE) and "META-INF/LICENSE" in names and aar.read("META-INF/LICENSE") != read(LICENSE):
            fault("quorvel.aar: META-INF/LICENSE is not LICENSE")
        manifest = ET.fromstring(aar.read("AndroidManifest.xml"))
        sdk = manifest.find("uses-sdk")
        if manifest.tag != "manifest" or manifest.get("package") != "org.quorvel" or sdk is None \
                or sdk.get(ANDROID + "minSdkVersion") != "21":
            fault("quorvel.aar: AndroidManifest.xml names no package org.quorvel with minSdkVersion 21")
        with tempfile.TemporaryDirectory() as tmp:
            classes = aar.read("classes.jar")
            try:
                entries = jar_contents(classes)
            except zipfile.BadZipFile:
                fault("quorvel.aar: classes.jar is not a jar")
                entries = []
            if not any(name.endswith(".class") for name, _ in entries):
                fault("quorvel.aar: classes.jar holds no class")
            if args.classes_jar and entries != jar_contents(read(args.classes_jar)):
                fault("quorvel.aar: classes.jar does not hold the entries of %s" % args.classes_jar)
            if not os.path.isfile(os.path.join(out, "quorvel.jar")) or read(os.path.join(out, "quorvel.jar")) != classes:
                fault("quorvel.jar is not the archive's classes.jar")
            inside = []
            for abi in ABIS:
                data = aar.read("jni/%s/libquorvel.so" % abi)
                if libraries.get(abi) != data:
                    fault("quorvel.aar: jni/%s/libquorvel.so differs from jniLibs/" % abi)
                inside.append(os.path.join(tmp, "jni", abi, "libquorvel.so"))
                os.makedirs(os.path.dirname(inside[-1]))
                with open(inside[-1], "wb") as f:
                    f.write(data)
            elf_check(inside)

    # The Maven repository: group org.quorvel, artifact quorvel, the
    # banner's version; the archive, its pom and their checksums.
    base = os.path.join(out, "maven", "org", "quorvel", "quorvel")
    versions = sorted(v for v in os.listdir(base) if os.path.isdir(os.path.join(base, v)))
    if len(versions) != 1 or (version and versions != [version]):
        fault("maven/org/quorvel/quorvel holds the versions %s, not %s" % (versions, version or "one"))
    else:
        version = versions[0]
        stem = os.path.join(base, version, "quorvel-%s" % version)
        if read(stem + ".aar") != read(aar_path):
            fault("the Maven repository's archive is not quorvel.aar")
        pom = ET.fromstring(read(stem + ".pom"))
        got = [pom.findtext(POM + tag) for tag in ("groupId", "artifactId", "version", "packaging")]
        if got != ["org.quorvel", "quorvel", version, "aar"]:
            fault("quorvel-%s.pom says %s" % (version, got))
        metadata = ET.fromstring(read(os.path.join(base, "maven-metadata.xml")))
        if metadata.findtext("versioning/release") != version:
            fault("maven-metadata.xml does not release %s" % version)
        has_license = pom.find(POM + "licenses/" + POM + "license/" + POM + "name") is not None
        if has_license != os.path.isfile(LICENSE):
            fault("quorvel-%s.pom %s a licence, and the tree %s" % (version, "names" if has_license else "names no",
                                                                   "has one" if os.path.isfile(LICENSE) else "none"))
        for suffix, member in (("-sources.jar", "org/quorvel/Quorvel.java"), ("-javadoc.jar", "index.html")):
            try:
                names = [name for name, _ in jar_contents(read(stem + suffix))]
            except (OSError, zipfile.BadZipFile):
                names = []
            if member not in names:
                fault("quorvel-%s%s holds no %s" % (version, suffix, member))
        for path in (stem + ".aar", stem + "-sources.jar", stem + "-javadoc.jar", stem + ".pom",
                     os.path.join(base, "maven-metadata.xml")):
            for algorithm in ("md5", "sha1", "sha256", "sha512"):
                if read(path + "." + algorithm).decode() != hashlib.new(algorithm, read(path)).hexdigest():
                    fault("%s.%s does not match" % (path, algorithm))

    if faults:
        return 1
    print("%s: jniLibs/, quorvel.jar, quorvel.aar and maven/ (org.quorvel:quorvel:%s) hold the four libquorvel.so"
          " and the Java library" % (out, version))
    return 0


if __name__ == "__main__":
    sys.exit(main())
