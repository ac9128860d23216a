import java.io.IOException;
import java.io.InputStream;
import java.util.Arrays;
import org.quorvel.Quorvel;

/**
 * Reads one file through Quorvel.open and through a plain ProcessBuilder
 * stream of the same ct, in turn, after a warm-up of each, and prints
 * each one's median time and the median of the paired ratios (open's time
 * over the direct read's), in the format of the other bench scripts.
 * Usage: OpenBench EXECUTABLE FILE RUNS
 */
public final class OpenBench {
    private static final int BLOCK = 64 * 1024;

    private static long drain(InputStream in) throws IOException {
        byte[] buf = new byte[BLOCK];
        long total = 0;
        for (int n; (n = in.read(buf)) >= 0;)
            total += n;
        return total;
    }

    private static double viaOpen(Quorvel quorvel, String file, long size) throws Exception {
        long start = System.nanoTime();
        long got;
        try (InputStream in = quorvel.open(file)) {
            got = drain(in);
        }
        return check(got, size, System.nanoTime() - start);
    }

    private static double direct(String exe, String file, long size) throws Exception {
        long start = System.nanoTime();
        Process p = new ProcessBuilder(exe, "ct", "--", file).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        p.getOutputStream().close();
        long got;
        try (InputStream in = p.getInputStream()) {
            got = drain(in);
        }
        if (p.waitFor() != 0)
            throw new IOException("ct failed");
        return check(got, size, System.nanoTime() - start);
    }

    private static double check(long got, long size, long nanos) throws IOException {
        if (got != size)
            throw new IOException("read " + got + " bytes of " + size);
        return nanos / 1e9;
    }

    private static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    }

    public static void main(String[] args) throws Exception {
        String exe = args[0], file = args[1];
        int runs = Integer.parseInt(args[2]);
        long size = new java.io.File(file).length();
        Quorvel quorvel = new Quorvel(exe);
        viaOpen(quorvel, file, size);
        direct(exe, file, size);
        double[] ours = new double[runs], theirs = new double[runs], ratios = new double[runs];
        for (int r = 0; r < runs; r++) {
            if (r % 2 == 0) {
                ours[r] = viaOpen(quorvel, file, size);
                theirs[r] = direct(exe, file, size);
            } else {
                theirs[r] = direct(exe, file, size);
                ours[r] = viaOpen(quorvel, file, size);
            }
            ratios[r] = ours[r] / theirs[r];
        }
        double mib = size / 1048576.0;
        System.out.printf("== %.0f MiB from ct, 64 KiB reads%n", mib);
        System.out.printf("  %-34s median %9.3f s  (%.0f MB/s)%n", "Quorvel.open()", median(ours), size / median(ours) / 1e6);
        System.out.printf("  %-34s median %9.3f s  (%.0f MB/s)  ratio %6.3f%n", "ProcessBuilder stream", median(theirs),
                          size / median(theirs) / 1e6, median(ratios));
    }
}
