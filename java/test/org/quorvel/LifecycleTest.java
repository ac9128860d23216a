package org.quorvel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.quorvel.Fixture.bytes;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InterruptedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * What a call leaves behind when it ends early, fails or is dropped: no
 * process, no thread of the library, no throwable outside the caller.
 */
class LifecycleTest {
    private static final Duration BOUND = Duration.ofSeconds(60);

    @TempDir
    Path dir;

    private String fifo() throws Exception {
        new Fixture.Maker(dir).fifo(bytes("fifo")).make();
        return dir.resolve("fifo").toString();
    }

    /**
     * A su that runs its command with the device's shell and ignores
     * SIGTERM, as a su that waits for its child may; the command inherits
     * that, so only SIGKILL ends it.
     */
    private Path su() throws IOException {
        Path su = Fixture.write(dir.resolve("su"), String.join("\n",
            "#!/bin/sh",
            "[ \"$1\" = -c ] || { echo 'usage: su -c COMMAND' >&2; exit 1; }",
            "shift",
            "trap '' TERM",
            "exec mksh -c \"$@\"",
            ""));
        Files.setPosixFilePermissions(su, PosixFilePermissions.fromString("rwxr-xr-x"));
        return su;
    }

    /**
     * A FIFO with no writer: fs and ct wait on it forever. Through mksh
     * (which ignores SIGTERM while a child runs), dash and a su, the
     * timeout ends the program itself, at once, and no thread stays.
     */
    @Test
    void aTimeoutThroughAShellOrSuEndsTheProgramAndItsThreads() throws Exception {
        String fifo = fifo();
        String su = su().toString();
        for (String shell : new String[] {"mksh", "dash", su}) {
            Quorvel quick = Fixture.throughShell(shell).withTimeout(1000);
            assertTimeoutPreemptively(BOUND, () -> {
                long start = System.nanoTime();
                QuorvelException e = assertThrows(QuorvelException.class, () -> quick.digests(fifo), shell);
                long millis = (System.nanoTime() - start) / 1000000;
                assertTrue(e.timedOut(), e.getMessage());
                assertTrue(millis >= 1000 && millis < 2500, shell + ": returned after " + millis + " ms");
                Fixture.assertNothingLeft(fifo, 1000);

                InputStream in = quick.open(fifo);
                assertTrue(assertThrows(QuorvelException.class, () -> in.read(), shell).timedOut());
                in.close();
                Fixture.assertNothingLeft(fifo, 1000);
            });
        }
    }

    /** The reader blocked on the pipe is interrupted, or its stream closed from another thread. */
    @Test
    void aReadBlockedOnThePipeEndsAtAnInterruptOrAClose() throws Exception {
        String fifo = fifo();
        Quorvel quorvel = Fixture.quorvel();
        assertTimeoutPreemptively(BOUND, () -> {
            for (boolean interrupt : new boolean[] {true, false}) {
                InputStream in = quorvel.open(fifo);
                AtomicReference<Throwable> got = new AtomicReference<Throwable>();
                Thread reader = new Thread(() -> {
                    try {
                        in.read();
                    } catch (Throwable t) {
                        got.set(t);
                    }
                    if (interrupt && !Thread.currentThread().isInterrupted())
                        got.set(new AssertionError("the interrupt was not kept"));
                });
                reader.start();
                Thread.sleep(300);
                long start = System.nanoTime();
                if (interrupt)
                    reader.interrupt();
                else
                    in.close();
                reader.join(5000);
                long millis = (System.nanoTime() - start) / 1000000;
                assertTrue(millis < 1500, "the read went on for " + millis + " ms");
                Throwable t = got.get();
                assertTrue(interrupt ? t instanceof InterruptedIOException : t instanceof IOException, String.valueOf(t));
                in.close();
                Fixture.assertNothingLeft(fifo, 1000);
            }
        });
    }

    /** A stream or listing dropped without close: its program ends once it is collected. */
    @Test
    void aDroppedStreamEndsItsProgram() throws Exception {
        Path big = Files.write(dir.resolve("big"), new byte[8 << 20]);
        Fixture.Maker many = new Fixture.Maker(dir.resolve("many"));
        Files.createDirectory(dir.resolve("many"));
        for (int i = 0; i < 5000; i++)
            many.file(bytes("entry-with-a-long-name-" + i), 0);
        many.make();
        Quorvel quorvel = Fixture.quorvel();
        assertTimeoutPreemptively(BOUND, () -> {
            dropAfterOneByte(quorvel, big.toString());
            dropAfterOneEntry(quorvel, dir.resolve("many").toString());
            long until = System.nanoTime() + 20_000_000_000L;
            while (System.nanoTime() < until
                   && !(Fixture.processesNaming(dir.toString()).isEmpty() && Fixture.libraryThreads().isEmpty())) {
                System.gc();
                Thread.sleep(50);
            }
            Fixture.assertNothingLeft(dir.toString(), 0);
        });
    }

    private static void dropAfterOneByte(Quorvel quorvel, String file) throws IOException {
        InputStream in = quorvel.open(file);
        assertEquals(0, in.read());
        assertTrue(!Fixture.processesNaming(file).isEmpty(), "ct is running");
    }

    private static void dropAfterOneEntry(Quorvel quorvel, String directory) throws IOException {
        Listing listing = quorvel.openListing(directory);
        assertTrue(listing.next() != null);
        assertTrue(!Fixture.processesNaming(directory).isEmpty(), "ls is running");
    }

    /** A copy that fails half-way throws where the stream would end, after the bytes it did copy. */
    @Test
    void aCopyThatFailsHalfWayIsNoShortFile() throws Exception {
        Quorvel failing = Quorvel.withPrefix(Fixture.executable(), "sh", "-c",
            "printf 'half a'; echo \"$3: Input/output error\" >&2; exit 1");
        byte[] got = new byte[100];
        int n = 0;
        try (InputStream in = failing.open("/some/file")) {
            for (int r; n < 6 && (r = in.read(got, n, got.length - n)) > 0;)
                n += r;
            assertArrayEquals(bytes("half a"), java.util.Arrays.copyOf(got, n));
            QuorvelException e = assertThrows(QuorvelException.class, () -> in.read(got));
            assertEquals(1, e.status());
            assertEquals("/some/file: Input/output error\n", e.standardError());
        }
    }

    /**
     * A listing of 100,000 entries in a heap of 16 MiB: the entries fit
     * where the output copied three times did not, and in a heap too small
     * for them the OutOfMemoryError reaches the caller, in the caller's
     * thread, not a thread of the library, which would end an app.
     */
    @Test
    void aLargeListingFitsASmallHeapAndItsFailureReachesTheCaller() throws Exception {
        Path large = Files.createDirectory(dir.resolve("large"));
        Process make = new ProcessBuilder("python3", "-c",
            "import os, sys\nfor i in range(100000): os.close(os.open('%s/f%06d' % (sys.argv[1], i), os.O_CREAT | os.O_WRONLY))",
            large.toString()).inheritIO().start();
        assertEquals(0, make.waitFor());

        assertEquals("listed 100000\nstreamed 100000\n", inSmallHeap("16m", large, "list", "stream"));
        String starved = inSmallHeap("6m", large, "list");
        assertTrue(starved.startsWith("caller java.lang.OutOfMemoryError"), starved);
        Fixture.assertNothingLeft(large.toString(), 2000);
    }

    /** Runs {@link SmallHeap} in a JVM of its own with the heap given; what it prints. */
    private static String inSmallHeap(String heap, Path directory, String... modes) throws Exception {
        List<String> argv = new ArrayList<String>();
        argv.add(System.getProperty("java.home") + File.separator + "bin" + File.separator + "java");
        argv.add("-Xmx" + heap);
        argv.add("-cp");
        argv.add(location(Quorvel.class) + File.pathSeparator + location(SmallHeap.class));
        argv.add(SmallHeap.class.getName());
        argv.add(Fixture.executable());
        argv.add(Fixture.emulator());
        argv.add(directory.toString());
        for (String m : modes)
            argv.add(m);
        Process p = new ProcessBuilder(argv).redirectErrorStream(true).start();
        String out = new String(Fixture.readAll(p.getInputStream()), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), out);
        return out;
    }

    private static String location(Class<?> c) throws Exception {
        return new File(c.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
    }

    @Test
    void everyCallFormEndsItsThreadsWithIt() throws Exception {
        Fixture.write(dir.resolve("f"), "content");
        Quorvel quorvel = Fixture.quorvel();
        assertTimeoutPreemptively(BOUND, () -> {
            for (Quorvel q : new Quorvel[] {quorvel, Fixture.throughShell()}) {
                q.digests(dir.resolve("f").toString());
                q.list(dir.toString());
                assertThrows(QuorvelException.class, () -> q.stat(dir.resolve("missing").toString()));
                try (InputStream in = q.open(dir.resolve("f").toString())) {
                    assertArrayEquals(bytes("content"), Fixture.readAll(in));
                }
                try (Listing listing = q.openListing(dir.toString())) {
                    assertEquals("f", listing.next().name());
                    assertNull(listing.next());
                    assertNull(listing.next());
                }
                try (Listing listing = q.openListing(dir.toString())) {
                    listing.next();
                }
            }
            Fixture.assertNothingLeft(dir.toString(), 1000);
        });
    }
}
