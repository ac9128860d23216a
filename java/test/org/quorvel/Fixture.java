package org.quorvel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * What the tests share: the executable under test (and its emulator),
 * fresh directories, and fixtures made by exact bytes, which a Java
 * string cannot always name.
 */
final class Fixture {
    private Fixture() {
    }

    /** The executable this tree built; a test run without one fails. */
    static String executable() {
        String path = System.getProperty("quorvel.executable", "");
        assertTrue(!path.isEmpty() && new File(path).isFile() && new File(path).canExecute(),
                   "no executable under test at '" + path + "' (set -Dquorvel.executable)");
        return path;
    }

    /** The emulator that runs it, or "" for the host's own. */
    static String emulator() {
        return System.getProperty("quorvel.emulator", "");
    }

    /** The library on the executable under test, in the command-prefix form where an emulator runs it. */
    static Quorvel quorvel() {
        String emulator = emulator();
        return emulator.isEmpty() ? new Quorvel(executable()) : Quorvel.withPrefix(executable(), emulator);
    }

    /** The library on the executable through "sh -c", with the emulator inside the shell's line. */
    static Quorvel throughShell() {
        return throughShell("sh");
    }

    /**
     * The library on the executable through {@code shell -c}; where an
     * emulator runs it, the line the library writes ("exec 'exe' ...")
     * runs as "exec emulator 'exe' ...".
     */
    static Quorvel throughShell(String shell) {
        String emulator = emulator();
        if (emulator.isEmpty())
            return Quorvel.throughShell(executable(), shell, "-c");
        return Quorvel.throughShell(executable(), shell, "-c", "eval \"exec " + emulator + " ${1#exec }\"", "sh");
    }

    /** The library on the executable, started in {@code dir}, so that relative paths can be tried. */
    static Quorvel inDirectory(Path dir) {
        String emulator = emulator();
        return Quorvel.withPrefix(executable(), "sh", "-c", "cd \"$0\" && exec " + emulator + " \"$@\"", dir.toString());
    }

    static byte[] bytes(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    static byte[] concat(byte[]... parts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] p : parts)
            out.write(p, 0, p.length);
        return out.toByteArray();
    }

    private static String hex(byte[] b) {
        StringBuilder s = new StringBuilder();
        for (byte x : b)
            s.append(String.format("%02x", x & 0xFF));
        return s.toString();
    }

    /** Makes entries by exact bytes. Each step names a kind, a path under {@code dir} and, for a link, its text. */
    static final class Maker {
        private final Path dir;
        private final StringBuilder steps = new StringBuilder();

        Maker(Path dir) {
            this.dir = dir;
        }

        private Maker step(String kind, byte[] name, byte[] text) {
            steps.append(kind).append(' ').append(hex(name)).append(' ').append(hex(text)).append('\n');
            return this;
        }

        Maker file(byte[] name, int size) {
            return step("f" + size, name, new byte[0]);
        }

        Maker directory(byte[] name) {
            return step("d", name, new byte[0]);
        }

        Maker link(byte[] name, byte[] text) {
            return step("l", name, text);
        }

        Maker fifo(byte[] name) {
            return step("p", name, new byte[0]);
        }

        Maker socket(byte[] name) {
            return step("s", name, new byte[0]);
        }

        void make() throws IOException, InterruptedException {
            String program = String.join("\n",
                "import os, socket, sys",
                "root = os.fsencode(sys.argv[1]) + b'/'",
                "for line in sys.stdin:",
                "    kind, name, text = (line.split() + [''])[:3]",
                "    path = root + bytes.fromhex(name)",
                "    if kind[0] == 'f':",
                "        with open(path, 'wb') as f: f.write(b'x' * int(kind[1:]))",
                "    elif kind == 'd': os.mkdir(path)",
                "    elif kind == 'l': os.symlink(bytes.fromhex(text), path)",
                "    elif kind == 'p': os.mkfifo(path)",
                "    elif kind == 's': socket.socket(socket.AF_UNIX).bind(path)",
                "");
            Process p = new ProcessBuilder("python3", "-c", program, dir.toString()).redirectErrorStream(true).start();
            try (OutputStream in = p.getOutputStream()) {
                in.write(steps.toString().getBytes(StandardCharsets.US_ASCII));
            }
            String out = new String(readAll(p.getInputStream()), StandardCharsets.UTF_8);
            assertEquals(0, p.waitFor(), "making the fixtures: " + out);
        }
    }

    /** The names in a directory as bytes, read by python3 so that no byte is lost. */
    static List<String> namesAsHex(Path dir) throws IOException, InterruptedException {
        Process p = new ProcessBuilder("python3", "-c",
            "import os, sys\nfor n in sorted(os.listdir(os.fsencode(sys.argv[1]))): print(n.hex())", dir.toString()).start();
        String out = new String(readAll(p.getInputStream()), StandardCharsets.US_ASCII);
        assertEquals(0, p.waitFor());
        List<String> names = new ArrayList<String>(Arrays.asList(out.split("\n")));
        names.remove("");
        return names;
    }

    static List<String> hexSorted(List<byte[]> names) {
        List<String> hex = new ArrayList<String>();
        for (byte[] n : names)
            hex.add(hex(n));
        java.util.Collections.sort(hex);
        return hex;
    }

    static byte[] readAll(InputStream in) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] buf = new byte[65536];
        for (int n; (n = in.read(buf)) > 0;)
            out.write(buf, 0, n);
        return out.toByteArray();
    }

    /** The output of a small command, as text, which must succeed. */
    static String output(String... argv) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(argv).start();
        String out = new String(readAll(p.getInputStream()), StandardCharsets.UTF_8).trim();
        assertEquals(0, p.waitFor(), Arrays.toString(argv));
        return out;
    }

    /** The processes whose argument vector holds {@code marker}, as "pid: arguments". */
    static List<String> processesNaming(String marker) throws IOException {
        List<String> found = new ArrayList<String>();
        File[] entries = new File("/proc").listFiles();
        if (entries == null)
            return found;
        for (File p : entries) {
            if (!p.getName().matches("[0-9]+"))
                continue;
            byte[] cmdline;
            try {
                cmdline = Files.readAllBytes(p.toPath().resolve("cmdline"));
            } catch (IOException e) {
                continue; // it has ended meanwhile
            }
            String args = new String(cmdline, StandardCharsets.UTF_8).replace('\0', ' ');
            if (args.contains(marker))
                found.add(p.getName() + ": " + args);
        }
        return found;
    }

    /** The library's threads alive now, by name. */
    static List<String> libraryThreads() {
        List<String> names = new ArrayList<String>();
        for (Thread t : Thread.getAllStackTraces().keySet())
            if (t.isAlive() && t.getName().startsWith("quorvel-"))
                names.add(t.getName());
        return names;
    }

    /**
     * Checks that no process names {@code marker} and that no thread of the
     * library is alive, giving them {@code millis} to end.
     */
    static void assertNothingLeft(String marker, long millis) throws Exception {
        long until = System.nanoTime() + millis * 1000000;
        List<String> processes, threads;
        do {
            processes = processesNaming(marker);
            threads = libraryThreads();
            if (processes.isEmpty() && threads.isEmpty())
                return;
            Thread.sleep(20);
        } while (System.nanoTime() < until);
        assertTrue(false, "left behind: processes " + processes + ", threads " + threads);
    }

    static Path write(Path file, String content) throws IOException {
        return Files.write(file, bytes(content));
    }
}
