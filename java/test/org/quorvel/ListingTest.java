package org.quorvel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static org.quorvel.Fixture.bytes;
import static org.quorvel.Fixture.concat;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.time.Instant;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** list and stat on the executable under test: names of every byte, each type, the fields of a record. */
class ListingTest {
    private final Quorvel quorvel = Fixture.quorvel();

    @TempDir
    Path dir;

    /** Names of each byte value but NUL and "/", alone, inside and at both ends, and names made to look like records. */
    private static List<byte[]> awkwardNames() {
        List<byte[]> names = new ArrayList<byte[]>();
        for (int b = 1; b <= 0xFF; b++) {
            if (b == '/')
                continue;
            if (b != '.')
                names.add(new byte[] {(byte) b});
            names.add(new byte[] {'n', (byte) b, 'n'});
            names.add(new byte[] {(byte) b, 'x', (byte) b});
        }
        String[] mixed = {
            "%25", "%41", "%%5C", "100%", "a\\b%c\nd\te", "\\\\", "\n\n", "100%\\\n\t\u00fcn\u00efc\u00f8d\u00e9 \u2713",
            "x\n-rw-r--r--\\root\\root\\0\\2026-01-01 00:00\\system.img", "a\n\ndata:", "-laE", "'\"$HOME`x`",
        };
        for (String m : mixed)
            names.add(bytes(m));
        names.add(new byte[] {(byte) 0xC3, (byte) 0x28, (byte) 0xFF, '%', '0', 'A'}); // not UTF-8
        Map<String, byte[]> distinct = new java.util.TreeMap<String, byte[]>();
        for (byte[] n : names)
            distinct.put(Fixture.hexSorted(java.util.Collections.singletonList(n)).get(0), n);
        return new ArrayList<byte[]>(distinct.values());
    }

    private static byte[] everyByte() {
        byte[] text = new byte[255];
        for (int b = 1; b <= 0xFF; b++)
            text[b - 1] = (byte) b;
        return text;
    }

    @Test
    void listsEveryNameExactly() throws Exception {
        List<byte[]> names = awkwardNames();
        Fixture.Maker maker = new Fixture.Maker(dir);
        for (byte[] n : names)
            maker.file(n, 3);
        maker.make();

        List<byte[]> listed = new ArrayList<byte[]>();
        for (Entry e : quorvel.list(dir.toString())) {
            listed.add(e.nameBytes());
            assertEquals(Entry.Type.FILE, e.type(), e.toString());
            assertEquals(3, e.size(), e.toString());
        }
        assertEquals(Fixture.namesAsHex(dir), Fixture.hexSorted(listed));
        assertEquals(Fixture.hexSorted(names), Fixture.hexSorted(listed));
    }

    @Test
    void linkTextsComeBackExactly() throws Exception {
        byte[] odd = bytes("d%\\\n\tir");
        new Fixture.Maker(dir)
            .directory(odd)
            .file(bytes("f\\%"), 7)
            .link(bytes("dangling"), everyByte())
            .link(bytes("to-dir"), odd)
            .link(bytes("to-dir-slash"), concat(odd, bytes("/")))
            .link(bytes("dangling-slash"), bytes("gone/"))
            .link(bytes("to-file"), bytes("f\\%"))
            .link(bytes("to-link"), bytes("to-file"))
            .make();

        Map<String, Entry> byName = new HashMap<String, Entry>();
        for (Entry e : quorvel.list(dir.toString()))
            byName.put(e.name(), e);
        assertEquals(8, byName.size(), byName.toString());

        Entry dangling = byName.get("dangling");
        assertEquals(Entry.Type.LINK, dangling.type());
        assertArrayEquals(everyByte(), dangling.linkTargetBytes());
        assertFalse(dangling.linksToDirectory());
        assertEquals(-1, dangling.linkTargetSize());

        Entry toDir = byName.get("to-dir");
        assertArrayEquals(odd, toDir.linkTargetBytes());
        assertTrue(toDir.linksToDirectory());
        assertEquals(-1, toDir.linkTargetSize());
        assertEquals(-1, toDir.size());

        // A text that ends in "/" keeps it; the directory's "/" comes after.
        Entry toDirSlash = byName.get("to-dir-slash");
        assertArrayEquals(concat(odd, bytes("/")), toDirSlash.linkTargetBytes());
        assertTrue(toDirSlash.linksToDirectory());
        Entry danglingSlash = byName.get("dangling-slash");
        assertArrayEquals(bytes("gone/"), danglingSlash.linkTargetBytes());
        assertFalse(danglingSlash.linksToDirectory());

        for (String name : new String[] {"to-file", "to-link"}) {
            Entry link = byName.get(name);
            assertFalse(link.linksToDirectory(), name);
            assertEquals(7, link.linkTargetSize(), name);
        }
        assertEquals("f\\%", byName.get("to-file").linkTarget());
        assertEquals("to-file", byName.get("to-link").linkTarget());
        assertNull(byName.get("f\\%").linkTarget());
    }

    @Test
    void describesEachTypeAndItsFields() throws Exception {
        new Fixture.Maker(dir)
            .file(bytes("suid"), 5)
            .file(bytes("sgid"), 0)
            .directory(bytes("sticky"))
            .fifo(bytes("fifo"))
            .socket(bytes("socket"))
            .make();
        Fixture.output("chmod", "4644", dir.resolve("suid").toString());
        Fixture.output("chmod", "2751", dir.resolve("sgid").toString());
        Fixture.output("chmod", "1777", dir.resolve("sticky").toString());
        Files.setLastModifiedTime(dir.resolve("suid"), FileTime.from(Instant.parse("2026-01-02T03:04:59Z")));

        Object[][] cases = {
            {"suid", Entry.Type.FILE, 04644, 5L},
            {"sgid", Entry.Type.FILE, 02751, 0L},
            {"sticky", Entry.Type.DIRECTORY, 01777, -1L},
            {"fifo", Entry.Type.FIFO, -1, -1L},
            {"socket", Entry.Type.SOCKET, -1, -1L},
        };
        String owner = Fixture.output("id", "-un");
        String group = Fixture.output("id", "-gn");
        for (Object[] c : cases) {
            Entry e = quorvel.stat(dir.resolve((String) c[0]).toString());
            assertEquals(c[0], e.name());
            assertEquals(c[1], e.type(), e.toString());
            if ((Integer) c[2] >= 0)
                assertEquals(Integer.toOctalString((Integer) c[2]), Integer.toOctalString(e.permissions()), e.toString());
            assertEquals(c[3], e.size(), e.toString());
            assertEquals(owner, e.owner());
            assertEquals(group, e.group());
            assertTrue(e.modified() != null && e.modified().year() >= 2026, e.toString());
        }
        assertEquals(new Entry.Time(2026, 1, 2, 3, 4), quorvel.stat(dir.resolve("suid").toString()).modified());

        Entry devNull = quorvel.stat("/dev/null");
        assertEquals(Entry.Type.CHARACTER_DEVICE, devNull.type());
        assertEquals(0666, devNull.permissions());
        File[] devices = new File("/dev").listFiles();
        for (File f : devices == null ? new File[0] : devices) {
            if (f.getName().startsWith("loop") && !Files.isSymbolicLink(f.toPath()) && !f.isFile() && !f.isDirectory()
                && Files.readAttributes(f.toPath(), "unix:mode").get("mode") instanceof Integer) {
                int mode = (Integer) Files.readAttributes(f.toPath(), "unix:mode").get("mode");
                if ((mode & 0170000) == 0060000) {
                    assertEquals(Entry.Type.BLOCK_DEVICE, quorvel.stat(f.getPath()).type());
                    break;
                }
            }
        }
    }

    @Test
    void statOfAPathThatEndsInASlashFollowsTheLink() throws Exception {
        new Fixture.Maker(dir).directory(bytes("d")).link(bytes("l"), bytes("d")).make();
        Entry link = quorvel.stat(dir.resolve("l").toString());
        assertEquals(Entry.Type.LINK, link.type());
        assertEquals("l", link.name());
        Entry followed = quorvel.stat(dir.resolve("l") + "/");
        assertEquals(Entry.Type.DIRECTORY, followed.type());
        assertEquals("", followed.name());
    }

    @Test
    void listFollowsALinkToADirectoryAndRefusesAnythingElse() throws Exception {
        new Fixture.Maker(dir).directory(bytes("d")).file(bytes("d/inside"), 1).link(bytes("l"), bytes("d"))
            .file(bytes("f"), 1).make();
        List<Entry> viaLink = quorvel.list(dir.resolve("l").toString());
        assertEquals(1, viaLink.size());
        assertEquals("inside", viaLink.get(0).name());
        assertTrue(quorvel.list(dir.resolve("d") + "/").size() == 1);

        Object[][] failures = {
            {dir.resolve("f").toString(), "Not a directory"},
            {dir.resolve("missing").toString(), "No such file or directory"},
            {"", "No such file or directory"},
        };
        for (Object[] f : failures) {
            QuorvelException e = assertThrows(QuorvelException.class, () -> quorvel.list((String) f[0]));
            assertEquals(255, e.status(), e.getMessage());
            assertTrue(e.standardError().contains((String) f[1]), e.getMessage());
            assertEquals("ls", e.command().get(0));
        }
        QuorvelException e = assertThrows(QuorvelException.class, () -> quorvel.stat(dir.resolve("missing").toString()));
        assertEquals(255, e.status());
        assertTrue(e.getMessage().contains("missing: No such file or directory"), e.getMessage());
    }

    @Test
    void hiddenEntriesAreListedButNotDotAndDotDot() throws Exception {
        new Fixture.Maker(dir).file(bytes(".hidden"), 0).directory(bytes(".d")).make();
        List<String> names = new ArrayList<String>();
        for (Entry e : quorvel.list(dir.toString()))
            names.add(e.name());
        java.util.Collections.sort(names);
        assertEquals(java.util.Arrays.asList(".d", ".hidden"), names);
        assertTrue(quorvel.list(dir.resolve(".d").toString()).isEmpty());
    }

    @Test
    void relativeNamesThatLookLikeOptionsAreOperands() throws Exception {
        new Fixture.Maker(dir).directory(bytes("-R")).file(bytes("-R/x"), 0).make();
        Quorvel here = Fixture.inDirectory(dir);
        List<Entry> entries = here.list("-R");
        assertEquals(1, entries.size());
        assertEquals("x", entries.get(0).name());
        assertEquals(Entry.Type.DIRECTORY, here.stat("-R").type());
    }
}
