package org.quorvel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.quorvel.Fixture.bytes;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.ThrowingSupplier;
import org.junit.jupiter.api.io.TempDir;

/** The session: the one-shot calls' results through one process, names as bytes, timeouts, threads, its end. */
class SessionTest {
    private final Quorvel quorvel = Fixture.quorvel();
    private final List<QuorvelSession> opened = new ArrayList<QuorvelSession>();

    @TempDir
    Path dir;

    private QuorvelSession session(Quorvel q) throws IOException {
        QuorvelSession s = q.session();
        opened.add(s);
        return s;
    }

    @AfterEach
    void closeAndCheckNothingIsLeft() throws Exception {
        for (QuorvelSession s : opened)
            s.close();
        Fixture.assertNothingLeft(Fixture.executable() + " sv", 10000);
    }

    private String path(String name) {
        return dir.resolve(name).toString();
    }

    /** The same outcome: an equal value, or the same exception with the same message. */
    private static <T> void same(ThrowingSupplier<T> oneShot, ThrowingSupplier<T> session) {
        Object want, got;
        try {
            want = oneShot.get();
        } catch (Throwable t) {
            want = t.getClass().getName() + ": " + t.getMessage();
        }
        try {
            got = session.get();
        } catch (Throwable t) {
            got = t.getClass().getName() + ": " + t.getMessage();
        }
        assertEquals(String.valueOf(want), String.valueOf(got));
    }

    private static String read(InputStream in) throws IOException {
        try (InputStream s = in) {
            return new String(Fixture.readAll(s), StandardCharsets.ISO_8859_1);
        }
    }

    @Test
    void callsGiveWhatTheOneShotCallsGive() throws Exception {
        QuorvelSession s = session(quorvel);
        Files.createDirectory(dir.resolve("d"));
        Fixture.write(dir.resolve("d/file"), "123456789");
        Files.createSymbolicLink(dir.resolve("d/link"), dir.resolve("d/file").getFileName());
        Files.createSymbolicLink(dir.resolve("dirlink"), dir.resolve("d"));
        for (String p : new String[] {"d", "dirlink", "d/file", "missing"}) {
            same(() -> quorvel.list(path(p)), () -> s.list(path(p)));
            same(() -> quorvel.stat(path(p)), () -> s.stat(path(p)));
            same(() -> quorvel.digests(path(p)), () -> s.digests(path(p)));
            same(() -> read(quorvel.open(path(p))), () -> read(s.open(path(p))));
            same(() -> quorvel.readLink(path(p), false), () -> s.readLink(path(p), false));
        }
        same(() -> quorvel.readLink(path("d/link"), true), () -> s.readLink(path("d/link"), true));
        same(() -> quorvel.readLink(path("d/link"), false), () -> s.readLink(path("d/link"), false));
        List<String> names = new ArrayList<String>();
        try (Listing listing = s.openListing(path("d"))) {
            for (Entry e; (e = listing.next()) != null;)
                names.add(e.name());
        }
        assertEquals(Arrays.asList("file", "link"), sortedCopy(names));

        s.makeDirectories(path("m"), path("m/n"));
        assertTrue(Files.isDirectory(dir.resolve("m/n")));
        same(() -> {
            quorvel.makeDirectories(path("m"));
            return null;
        }, () -> {
            s.makeDirectories(path("m"));
            return null;
        });
        s.link(path("d/file"), path("hard"), false);
        s.link("d/file", path("soft"), true);
        assertEquals("d/file", Files.readSymbolicLink(dir.resolve("soft")).toString());
        s.move(path("hard"), path("m/n"));
        assertTrue(Files.exists(dir.resolve("m/n/hard")));
        s.move(Arrays.asList(path("soft"), path("m/n/hard")), path("m"));
        assertTrue(Files.exists(dir.resolve("m/soft"), LinkOption.NOFOLLOW_LINKS) && Files.exists(dir.resolve("m/hard")));
        same(() -> {
            quorvel.remove(path("m"), false, false);
            return null;
        }, () -> {
            s.remove(path("m"), false, false);
            return null;
        });
        s.remove(path("m"), true, false);
        assertFalse(Files.exists(dir.resolve("m")));
        s.remove(path("m"), false, true);
        String me = Fixture.output("id", "-u");
        s.changeOwner(me, null, path("d/file"));
        same(() -> {
            quorvel.changeOwner("no-such-user-here", null, path("d/file"));
            return null;
        }, () -> {
            s.changeOwner("no-such-user-here", null, path("d/file"));
            return null;
        });
    }

    private static List<String> sortedCopy(List<String> names) {
        List<String> sorted = new ArrayList<String>(names);
        java.util.Collections.sort(sorted);
        return sorted;
    }

    /** Names of every byte but NUL and '/', listed and then named again by their bytes alone. */
    @Test
    void everyNameIsGivenBackByItsBytes() throws Exception {
        Fixture.Maker maker = new Fixture.Maker(dir);
        List<byte[]> made = new ArrayList<byte[]>();
        for (int b = 1; b < 256; b++) {
            if (b == '/')
                continue;
            byte[] name = {'x', (byte) b, (byte) 0xff};
            maker.file(name, b);
            made.add(name);
        }
        maker.make();
        QuorvelSession s = session(quorvel);
        byte[] base = bytes(dir.toString() + "/");
        List<Entry> entries = s.list(base);
        List<byte[]> listed = new ArrayList<byte[]>();
        for (Entry e : entries) {
            listed.add(e.nameBytes());
            byte[] path = Fixture.concat(base, e.nameBytes());
            assertEquals(e.nameBytes()[1] & 0xFF, s.stat(path).size());
            try (InputStream in = s.open(path)) {
                assertEquals(e.nameBytes()[1] & 0xFF, Fixture.readAll(in).length);
            }
            s.remove(path, false, false);
        }
        assertEquals(Fixture.hexSorted(made), Fixture.hexSorted(listed));
        assertEquals(new ArrayList<String>(), Fixture.namesAsHex(dir));
        assertThrows(IllegalArgumentException.class, () -> s.stat(new byte[] {'a', 0, 'b'}));
    }

    /** A call past its timeout sends K: the request ends, and the session serves on. */
    @Test
    void timeoutEndsTheRequestNotTheSession() throws Exception {
        new Fixture.Maker(dir).fifo(bytes("fifo")).make();
        QuorvelSession s = session(quorvel);
        QuorvelSession quick = s.withTimeout(300);
        QuorvelException e = assertThrows(QuorvelException.class, () -> quick.digests(path("fifo")));
        assertTrue(e.timedOut(), e.getMessage());
        assertEquals(Arrays.asList("fs", path("fifo")), e.command());
        try (InputStream in = quick.open(path("fifo"))) {
            QuorvelException r = assertThrows(QuorvelException.class, () -> in.read());
            assertTrue(r.timedOut(), r.getMessage());
        }
        assertFalse(s.isClosed());
        assertEquals(1, s.list(dir.toString()).size());
    }

    /** Many threads at once, each call getting its own results. */
    @Test
    void manyThreadsShareOneSession() throws Exception {
        for (int i = 0; i < 20; i++)
            Fixture.write(dir.resolve("f" + i), "content of " + i);
        final QuorvelSession s = session(quorvel);
        ExecutorService pool = Executors.newFixedThreadPool(12);
        try {
            List<Future<Void>> done = new ArrayList<Future<Void>>();
            for (int t = 0; t < 12; t++) {
                final int seed = t;
                done.add(pool.submit(() -> {
                    Random random = new Random(seed);
                    for (int n = 0; n < 30; n++) {
                        int i = random.nextInt(20);
                        assertEquals(20, s.list(dir.toString()).size());
                        assertEquals("content of " + i, read(s.open(path("f" + i))));
                    }
                    return null;
                }));
            }
            for (Future<Void> f : done)
                f.get();
        } finally {
            pool.shutdownNow();
        }
    }

    /** A large file streams through whole, also when its reader pauses. */
    @Test
    void openStreamsLargeFilesWhole() throws Exception {
        byte[] content = new byte[24 << 20];
        new Random(7).nextBytes(content);
        Files.write(dir.resolve("big"), content);
        QuorvelSession s = session(quorvel);
        try (InputStream in = s.open(path("big"))) {
            byte[] start = new byte[1000];
            assertEquals(1000, in.read(start));
            Thread.sleep(500); // the session waits meanwhile
            byte[] rest = Fixture.readAll(in);
            assertArrayEquals(content, Fixture.concat(start, rest));
        }
        assertEquals(1, s.list(dir.toString()).size());
    }

    /** A session whose process dies fails every call in flight and later, and says it is closed. */
    @Test
    void deadSessionFailsItsCalls() throws Exception {
        new Fixture.Maker(dir).fifo(bytes("fifo")).make();
        QuorvelSession s = session(quorvel);
        // A request's parent is the session's process.
        String status = read(s.open("/proc/self/status"));
        String parent = status.replaceAll("(?s).*\nPPid:\\s*([0-9]+).*", "$1");
        InputStream blocked = s.open(path("fifo"));
        new ProcessBuilder("kill", "-KILL", parent).start().waitFor();
        IOException e = assertThrows(IOException.class, () -> blocked.read());
        assertTrue(e.getMessage().contains("session"), e.getMessage());
        assertTrue(s.isClosed());
        IOException later = assertThrows(IOException.class, () -> s.list(dir.toString()));
        assertTrue(later.getMessage().contains("session"), later.getMessage());
    }

    /** close() lets a call in flight end; the process and the threads are gone after it. */
    @Test
    void closeEndsTheSession() throws Exception {
        new Fixture.Maker(dir).fifo(bytes("fifo")).make();
        QuorvelSession s = session(quorvel);
        InputStream never = s.open(path("fifo"));
        s.close();
        assertTrue(s.isClosed());
        assertThrows(IOException.class, () -> never.read());
        assertThrows(IOException.class, () -> s.list(dir.toString()));
        s.close();
    }

    /** Through a shell, as through su; and the ways a session fails to begin. */
    @Test
    void sessionThroughAShellAndOnesThatCannotBegin() throws Exception {
        Fixture.write(dir.resolve("f"), "x");
        QuorvelSession s = session(Fixture.throughShell());
        assertEquals(1, s.list(dir.toString()).size());

        IOException refused = assertThrows(IOException.class,
                                           () -> session(Quorvel.throughShell(Fixture.executable(), "sh", "-c",
                                                                              "echo 'Permission denied' >&2; exit 1")));
        assertTrue(refused.getMessage().contains("Permission denied") && refused.getMessage().contains("status 1"),
                   refused.getMessage());
        IOException old = assertThrows(IOException.class,
                                       () -> session(Quorvel.throughShell(Fixture.executable(), "sh", "-c",
                                                                          "echo 'Quorvel v1.7.1(Bin)'")));
        assertTrue(old.getMessage().contains("does not know sv"), old.getMessage());
        IOException none = assertThrows(IOException.class, () -> session(new Quorvel("/bin/true")));
        assertTrue(none.getMessage().contains("ended before its first frame"), none.getMessage());
        IOException missing = assertThrows(IOException.class, () -> session(new Quorvel(path("no-such-program"))));
        assertTrue(missing.getMessage().startsWith("cannot run "), missing.getMessage());
    }
}
