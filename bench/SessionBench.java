import java.io.IOException;
import java.io.InputStream;
import java.util.Arrays;
import java.util.List;
import org.quorvel.Entry;
import org.quorvel.Quorvel;
import org.quorvel.QuorvelSession;

/**
 * Times list() calls and open() through one session against the same calls
 * made one process per call, in one JVM, paired runs in turn after a
 * warm-up, and prints each one's median and the median of the paired
 * ratios, in the format of the other bench scripts. Here the ratio is the
 * session's time over the one-shot calls' time: below 1 the session is
 * faster, and its calls a second are the one-shot calls' divided by it.
 * Usage: SessionBench EXECUTABLE DIRECTORY CALLS BIGFILE RUNS
 */
public final class SessionBench {
    private static final int BLOCK = 64 * 1024;

    interface Lister {
        List<Entry> list(String dir) throws IOException;
    }

    interface Opener {
        InputStream open(String path) throws IOException;
    }

    private static double lists(Lister lister, String dir, int calls, int entries) throws IOException {
        long start = System.nanoTime();
        for (int i = 0; i < calls; i++)
            if (lister.list(dir).size() != entries)
                throw new IOException("a listing of the wrong size");
        return (System.nanoTime() - start) / 1e9;
    }

    private static double read(Opener opener, String file, long size) throws IOException {
        long start = System.nanoTime();
        long total = 0;
        try (InputStream in = opener.open(file)) {
            byte[] buf = new byte[BLOCK];
            for (int n; (n = in.read(buf)) >= 0;)
                total += n;
        }
        if (total != size)
            throw new IOException("read " + total + " bytes of " + size);
        return (System.nanoTime() - start) / 1e9;
    }

    private static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    }

    interface Timed {
        double run() throws IOException;
    }

    /** Paired runs of the session's form and the one-shot form, alternating which goes first. */
    private static void pair(String what, String ours, Timed session, String theirs, Timed oneShot, int runs,
                             double units, String unit) throws IOException {
        session.run();
        oneShot.run();
        double[] s = new double[runs], o = new double[runs], ratios = new double[runs];
        for (int r = 0; r < runs; r++) {
            if (r % 2 == 0) {
                s[r] = session.run();
                o[r] = oneShot.run();
            } else {
                o[r] = oneShot.run();
                s[r] = session.run();
            }
            ratios[r] = s[r] / o[r];
        }
        System.out.printf("== %s%n", what);
        System.out.printf("  %-34s median %9.3f s  (%.0f %s)%n", ours, median(s), units / median(s), unit);
        System.out.printf("  %-34s median %9.3f s  (%.0f %s)  ratio %6.3f%n", theirs, median(o), units / median(o), unit,
                          median(ratios));
    }

    public static void main(String[] args) throws Exception {
        String exe = args[0], dir = args[1], big = args[3];
        int calls = Integer.parseInt(args[2]), runs = Integer.parseInt(args[4]);
        long size = new java.io.File(big).length();
        for (String form : new String[] {"direct", "sh -c"}) {
            Quorvel quorvel = form.equals("direct") ? new Quorvel(exe) : Quorvel.throughShell(exe, "sh", "-c");
            try (QuorvelSession session = quorvel.session()) {
                int entries = quorvel.list(dir).size();
                pair(calls + " list() calls of a directory of " + entries + " entries, " + form,
                     "one session", () -> lists(session::list, dir, calls, entries),
                     "one process per call", () -> lists(quorvel::list, dir, calls, entries),
                     runs, calls, "calls/s");
            }
        }
        Quorvel quorvel = new Quorvel(exe);
        try (QuorvelSession session = quorvel.session()) {
            pair(String.format("open() of %.0f MiB, 64 KiB reads", size / 1048576.0),
                 "through the session", () -> read(session::open, big, size),
                 "one process (Quorvel.open)", () -> read(quorvel::open, big, size),
                 runs, size / 1e6, "MB/s");
        }
    }
}
