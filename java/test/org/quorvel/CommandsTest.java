package org.quorvel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static org.quorvel.Fixture.bytes;

import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;

/** Every command through the library: what it does on success, and the exception it raises on failure. */
class CommandsTest {
    private final Quorvel quorvel = Fixture.quorvel();

    @TempDir
    Path dir;

    private String path(String name) {
        return dir.resolve(name).toString();
    }

    /** Runs a call that must fail and checks its status and standard error. */
    private static QuorvelException fails(int status, String error, Executable call) {
        QuorvelException e = assertThrows(QuorvelException.class, call);
        assertEquals(status, e.status(), e.getMessage());
        assertEquals(error, e.standardError().trim(), e.getMessage());
        assertTrue(e.getMessage().startsWith("quorvel " + e.command().get(0) + " "), e.getMessage());
        return e;
    }

    @Test
    void digests() throws Exception {
        Fixture.write(dir.resolve("nine"), "123456789");
        Fixture.write(dir.resolve("empty"), "");
        Digests nine = quorvel.digests(path("nine"));
        assertEquals("25f9e794323b453885f5181f1b624d0b", nine.md5());
        assertEquals("f7c3bc1d808e04732adf679965ccc34ca7ae3441", nine.sha1());
        assertEquals("cbf43926", nine.crc32());
        Digests empty = quorvel.digests(path("empty"));
        assertEquals("d41d8cd98f00b204e9800998ecf8427e", empty.md5());
        assertEquals("00000000", empty.crc32());

        fails(255, "Open file failed.: No such file or directory", () -> quorvel.digests(path("missing")));
        fails(255, "Read file failed.: Is a directory", () -> quorvel.digests(dir.toString()));
    }

    @Test
    void open() throws Exception {
        byte[] content = bytes("line\r\nnot \u00fctf-8: \u0000\u00ff\nend");
        Files.write(dir.resolve("f"), content);
        try (InputStream in = quorvel.open(path("f"))) {
            assertArrayEquals(content, Fixture.readAll(in));
        }
        // A file named "-" is the file, not standard input.
        Fixture.write(dir.resolve("-"), "dash");
        try (InputStream in = Fixture.inDirectory(dir).open("-")) {
            assertArrayEquals(bytes("dash"), Fixture.readAll(in));
        }

        // A failed copy throws at the read that would end the stream, and at every read after it.
        try (InputStream missing = quorvel.open(path("missing"))) {
            QuorvelException e = fails(1, path("missing") + ": No such file or directory", () -> missing.read(new byte[10]));
            assertEquals(Arrays.asList("ct", "--", path("missing")), e.command());
            assertThrows(QuorvelException.class, missing::read);
        }
        try (InputStream directory = quorvel.open(dir.toString())) {
            fails(1, dir + ": invalid length", directory::read);
        }
    }

    @Test
    void readLink() throws Exception {
        Files.createDirectory(dir.resolve("d"));
        Files.createSymbolicLink(dir.resolve("l"), dir.resolve("d/../d"));
        Files.createSymbolicLink(dir.resolve("nl"), java.nio.file.Paths.get("text\nwith line end "));
        assertEquals(dir.resolve("d/../d").toString(), quorvel.readLink(path("l"), false));
        assertEquals(dir.toRealPath().resolve("d").toString(), quorvel.readLink(path("l"), true));
        assertEquals("text\nwith line end ", quorvel.readLink(path("nl"), false));

        fails(1, "readlink: Invalid argument", () -> quorvel.readLink(path("d"), false));
        fails(1, "readlink: No such file or directory", () -> quorvel.readLink(path("nl"), true));
    }

    @Test
    void move() throws Exception {
        Fixture.write(dir.resolve("a"), "a");
        Fixture.write(dir.resolve("b"), "b");
        Files.createDirectory(dir.resolve("into"));
        quorvel.move(path("a"), path("renamed"));
        assertEquals("a", new String(Files.readAllBytes(dir.resolve("renamed")), "UTF-8"));
        assertFalse(Files.exists(dir.resolve("a")));
        quorvel.move(Arrays.asList(path("renamed"), path("b")), path("into"));
        assertTrue(Files.exists(dir.resolve("into/renamed")) && Files.exists(dir.resolve("into/b")));

        fails(255, "failed on '" + path("missing") + "' - No such file or directory",
              () -> quorvel.move(path("missing"), path("x")));
        fails(255, "failed on " + path("nodir") + " - Not a directory",
              () -> quorvel.move(Arrays.asList(path("into/b"), path("into/renamed")), path("nodir")));
        assertTrue(Files.exists(dir.resolve("into/b")), "nothing moved");
    }

    @Test
    void remove() throws Exception {
        Files.createDirectories(dir.resolve("tree/sub"));
        Fixture.write(dir.resolve("tree/sub/f"), "f");
        Files.createSymbolicLink(dir.resolve("tree/link"), dir.resolve("keep"));
        Fixture.write(dir.resolve("keep"), "keep");
        Fixture.write(dir.resolve("-r"), "");

        fails(255, "rm failed for " + path("tree") + ", Is a directory", () -> quorvel.remove(path("tree"), false, false));
        quorvel.remove(path("tree"), true, false);
        assertFalse(Files.exists(dir.resolve("tree"), LinkOption.NOFOLLOW_LINKS));
        assertTrue(Files.exists(dir.resolve("keep")), "a link is removed, not followed");

        Fixture.inDirectory(dir).remove("-r", false, false);
        assertFalse(Files.exists(dir.resolve("-r")));

        fails(255, "rm failed for " + path("missing") + ", No such file or directory",
              () -> quorvel.remove(path("missing"), false, false));
        quorvel.remove(path("missing"), false, true);
        quorvel.remove(path("missing"), true, true);
        fails(1, "rm failed for " + dir.resolve("keep/.") + ", Invalid argument",
              () -> quorvel.remove(dir.resolve("keep") + "/.", true, true));
    }

    @Test
    void makeDirectories() throws Exception {
        quorvel.makeDirectories(path("p"), path("p/q"));
        assertTrue(Files.isDirectory(dir.resolve("p/q")));
        fails(255, "mkdir failed for " + path("p") + ", File exists", () -> quorvel.makeDirectories(path("n"), path("p")));
        assertTrue(Files.isDirectory(dir.resolve("n")), "the directories before the failure stay");
        fails(255, "mkdir failed for " + path("x/y") + ", No such file or directory", () -> quorvel.makeDirectories(path("x/y")));
        assertThrows(IllegalArgumentException.class, () -> quorvel.makeDirectories());
    }

    @Test
    void link() throws Exception {
        Fixture.write(dir.resolve("f"), "f");
        quorvel.link(path("f"), path("hard"), false);
        assertEquals(Files.getAttribute(dir.resolve("f"), "unix:ino"), Files.getAttribute(dir.resolve("hard"), "unix:ino"));
        quorvel.link("no such text", path("soft"), true);
        assertEquals("no such text", Files.readSymbolicLink(dir.resolve("soft")).toString());

        // "-s" as the existing name is a file, for a hard link and as a link's text.
        Fixture.write(dir.resolve("-s"), "s");
        Quorvel here = Fixture.inDirectory(dir);
        here.link("-s", "hard-s", false);
        assertTrue(Files.isRegularFile(dir.resolve("hard-s"), LinkOption.NOFOLLOW_LINKS));
        here.link("-s", "soft-s", true);
        assertEquals("-s", Files.readSymbolicLink(dir.resolve("soft-s")).toString());

        fails(255, "link failed File exists", () -> quorvel.link(path("f"), path("hard"), false));
        fails(255, "link failed No such file or directory", () -> quorvel.link(path("missing"), path("x"), false));
    }

    @Test
    void changeOwner() throws Exception {
        Fixture.write(dir.resolve("a"), "");
        Fixture.write(dir.resolve("b"), "");
        fails(10, "No such user 'no-such-user-here'", () -> quorvel.changeOwner("no-such-user-here", null, path("a")));
        fails(10, "No such group 'no-such-group-here'", () -> quorvel.changeOwner("0", "no-such-group-here", path("a")));
        assertThrows(IllegalArgumentException.class, () -> quorvel.changeOwner("first.last", null, path("a")));

        assumeTrue(Fixture.output("id", "-u").equals("0"), "changing owners needs root");
        quorvel.changeOwner("1234", "5678", path("a"), path("b"));
        for (String f : new String[] {"a", "b"}) {
            assertEquals(1234, Files.getAttribute(dir.resolve(f), "unix:uid"));
            assertEquals(5678, Files.getAttribute(dir.resolve(f), "unix:gid"));
        }
        quorvel.changeOwner("-1", "42", path("a"));
        assertEquals(1234, Files.getAttribute(dir.resolve("a"), "unix:uid"));
        assertEquals(42, Files.getAttribute(dir.resolve("a"), "unix:gid"));
        quorvel.changeOwner("99", null, path("b"));
        assertEquals(99, Files.getAttribute(dir.resolve("b"), "unix:uid"));
        assertEquals(5678, Files.getAttribute(dir.resolve("b"), "unix:gid"));
        fails(10, "Unable to chown " + path("missing") + ": No such file or directory",
              () -> quorvel.changeOwner("0", null, path("missing")));
    }
}
