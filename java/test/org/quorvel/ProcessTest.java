package org.quorvel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.quorvel.Fixture.bytes;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.time.Duration;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** How calls run: big streams on both outputs, the timeout, programs that cannot start, shells and signals. */
class ProcessTest {
    private static final Duration BOUND = Duration.ofSeconds(60);

    @TempDir
    Path dir;

    private static String md5(byte[] b, int n) throws Exception {
        MessageDigest md = MessageDigest.getInstance("MD5");
        md.update(b, 0, n);
        StringBuilder s = new StringBuilder();
        for (byte x : md.digest())
            s.append(String.format("%02x", x & 0xFF));
        return s.toString();
    }

    /** Streams 64 MiB while 1 MiB goes to standard error before it: the two are drained together. */
    @Test
    void sixtyFourMebibytesThroughOpenWithStandardErrorWritten() throws Exception {
        byte[] content = new byte[64 << 20];
        new Random(22).nextBytes(content);
        Path big = Files.write(dir.resolve("big"), content);
        String expected = md5(content, content.length);
        String emulator = Fixture.emulator();
        Quorvel noisy = Quorvel.withPrefix(Fixture.executable(), "sh", "-c",
            "head -c 1048576 /dev/zero | tr '\\0' e >&2; exec " + emulator + " \"$0\" \"$@\"");

        assertTimeoutPreemptively(BOUND, () -> {
            byte[] got = new byte[content.length + 1];
            int n = 0;
            try (InputStream in = noisy.open(big.toString())) {
                for (int r; (r = in.read(got, n, Math.min(got.length - n, 100000))) > 0;)
                    n += r;
            }
            assertEquals(content.length, n);
            assertEquals(expected, md5(got, n));
            assertEquals(expected, noisy.digests(big.toString()).md5());
        });

        // On failure the exception carries standard error, its first 64 KiB.
        QuorvelException e = assertThrows(QuorvelException.class, () -> noisy.digests(dir.resolve("missing").toString()));
        assertEquals(255, e.status());
        assertEquals(64 * 1024, e.standardError().length());
        assertTrue(e.standardError().startsWith("eeee"), e.getMessage().substring(0, 100));
    }

    @Test
    void closingBeforeTheEndEndsTheProgram() throws Exception {
        byte[] content = new byte[8 << 20];
        Path file = Files.write(dir.resolve("f"), content);
        assertTimeoutPreemptively(BOUND, () -> {
            InputStream in = Fixture.quorvel().open(file.toString());
            assertEquals(0, in.read());
            in.close();
            assertThrows(IOException.class, () -> in.read());
        });
    }

    /** A FIFO without a writer: fs and ct wait for it forever, and the timeout ends them. */
    @Test
    void aCommandThatHangsIsEndedAtItsTimeout() throws Exception {
        new Fixture.Maker(dir).fifo(bytes("fifo")).make();
        String fifo = dir.resolve("fifo").toString();
        Quorvel quick = Fixture.quorvel().withTimeout(700);
        assertTimeoutPreemptively(Duration.ofSeconds(10), () -> {
            long start = System.nanoTime();
            QuorvelException e = assertThrows(QuorvelException.class, () -> quick.digests(fifo));
            assertTrue(e.timedOut(), e.getMessage());
            assertEquals(QuorvelException.TIMED_OUT, e.status());
            assertTrue(e.getMessage().contains("700 ms"), e.getMessage());
            assertTrue(System.nanoTime() - start >= 700_000_000L);

            InputStream in = quick.open(fifo);
            QuorvelException r = assertThrows(QuorvelException.class, () -> in.read());
            assertTrue(r.timedOut(), r.getMessage());
            in.close();
        });
        // Nothing of ours still holds the FIFO open for reading: a writer that opens it without blocking fails.
        Process check = new ProcessBuilder("python3", "-c",
            "import os, sys\ntry:\n    os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK)\nexcept OSError:\n    sys.exit(0)\nsys.exit(1)",
            fifo).start();
        assertEquals(0, check.waitFor(), "no reader is left on the FIFO");
    }

    @Test
    void anExecutableThatDoesNotExistIsAClearException() throws Exception {
        String missing = dir.resolve("no-such-quorvel").toString();
        assertTimeoutPreemptively(Duration.ofSeconds(10), () -> {
            IOException direct = assertThrows(IOException.class, () -> new Quorvel(missing).list(dir.toString()));
            assertFalse(direct instanceof QuorvelException);
            assertTrue(direct.getMessage().startsWith("cannot run " + missing), direct.getMessage());
            assertThrows(IOException.class, () -> new Quorvel(missing).open(dir.toString()));

            QuorvelException shell = assertThrows(QuorvelException.class,
                () -> Quorvel.throughShell(missing, "sh", "-c").list(dir.toString()));
            assertEquals(127, shell.status());
            assertTrue(shell.getMessage().contains("status 127 (the shell did not find the program, not a status of quorvel ls)"),
                       shell.getMessage());

            Path plain = Fixture.write(dir.resolve("not-executable"), "");
            QuorvelException cannot = assertThrows(QuorvelException.class,
                () -> Quorvel.throughShell(plain.toString(), "sh", "-c").stat(dir.toString()));
            assertEquals(126, cannot.status());
            assertTrue(cannot.getMessage().contains("status 126 (the shell found the program but could not run it"),
                       cannot.getMessage());
        });
    }

    @Test
    void signalsAndForeignStatusesAreNamed() throws Exception {
        QuorvelException killed = assertThrows(QuorvelException.class,
            () -> Quorvel.withPrefix(Fixture.executable(), "sh", "-c", "sh -c 'kill -9 $$'").digests("x"));
        assertEquals(137, killed.status());
        assertTrue(killed.getMessage().contains("(killed by signal 9, not a status of quorvel fs)"), killed.getMessage());

        QuorvelException foreign = assertThrows(QuorvelException.class,
            () -> Quorvel.withPrefix(Fixture.executable(), "sh", "-c", "echo 'su: denied' >&2; exit 1").list("/"));
        assertTrue(foreign.getMessage().endsWith("status 1 (not a status of quorvel ls): su: denied"), foreign.getMessage());

        // The command's own failure statuses are given plainly.
        QuorvelException own = assertThrows(QuorvelException.class, () -> Fixture.quorvel().readLink("/", false));
        assertTrue(own.getMessage().endsWith(": status 1: readlink: Invalid argument"), own.getMessage());
    }

    /** Through a shell every name is one word, whatever it holds. */
    @Test
    void theShellFormQuotesEveryName() throws Exception {
        String name = "it's a \"dir\" $HOME `false` \\ * ; | & \n\t!";
        Path odd = Files.createDirectory(dir.resolve(name));
        Fixture.write(odd.resolve("it's"), "quoted");
        Quorvel shell = Fixture.throughShell();
        List<Entry> entries = shell.list(odd.toString());
        assertEquals(1, entries.size());
        assertEquals("it's", entries.get(0).name());
        try (InputStream in = shell.open(odd.resolve("it's").toString())) {
            assertArrayEquals(bytes("quoted"), Fixture.readAll(in));
        }
        shell.move(odd.resolve("it's").toString(), odd.resolve("$(touch x)").toString());
        assertEquals(Arrays.asList("$(touch x)"), Arrays.asList(odd.toFile().list()));
        assertEquals("'it'\\''s'", Quorvel.quote("it's"));
    }

    @Test
    void callsMayRunAtOnceFromManyThreads() throws Exception {
        Fixture.write(dir.resolve("f"), "123456789");
        Quorvel quorvel = Fixture.quorvel();
        Thread[] threads = new Thread[8];
        String[] results = new String[threads.length];
        for (int i = 0; i < threads.length; i++) {
            final int k = i;
            threads[i] = new Thread(() -> {
                try {
                    results[k] = quorvel.digests(dir.resolve("f").toString()).crc32();
                } catch (IOException e) {
                    results[k] = e.toString();
                }
            });
            threads[i].start();
        }
        for (Thread t : threads)
            t.join(BOUND.toMillis());
        for (String r : results)
            assertEquals("cbf43926", r);
    }
}
